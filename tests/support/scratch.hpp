// Helpers for tests on real files and processes.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace scratch {

// A fresh directory for one test, removed with the object.
class Dir {
public:
    explicit Dir(const std::string& under = "/tmp");
    ~Dir();
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
void makeDirs(const std::string& path);

// A digest as 64 lower-case hex digits.
std::string hex(const platform::Digest& digest);

// A pid that names no process: a child that has been reaped.
std::string goneProcess();

struct Result {
    int status = -1;      // exit status, or 128 + signal
    std::string out;      // standard output
    std::string err;      // standard error
};
// Starts `argv` (argv[0] an absolute path; empty means no argument 0 at all)
// with `program` as the file to execute, in `cwd` when given, with the
// standard stream `closedStream` (0, 1 or 2) closed when given, and waits.
Result runProgram(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd = "",
                  int closedStream = -1);

}  // namespace scratch
