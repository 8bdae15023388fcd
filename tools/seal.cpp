// quillmere-seal KEY.pem BUNDLE: seals BUNDLE with the Ed25519 private key in
// KEY.pem, as a signing step does before a bundle ships.
#include <exception>
#include <iostream>
#include <string>

#include "platform/platform.hpp"
#include "platform/seal_linux.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quillmere-seal KEY.pem BUNDLE\n";
        return 2;
    }
    try {
        platform::seal::sealBundle(argv[2], argv[1]);
    } catch (const std::exception& error) {
        std::string message = error.what();
        // One line, whatever the names in it hold.
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        std::cerr << "quillmere-seal: " << message << "\n";
        return 1;
    }
    return 0;
}
