// Files and temporary directories for the tests, benchmarks and fuzz
// harnesses: making and removing them, reading and writing whole files,
// and listing a directory.
#ifndef QUELL_TEST_SUPPORT_FILES_H
#define QUELL_TEST_SUPPORT_FILES_H

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

namespace fs = std::filesystem;

// A fresh directory "<parent>/<prefix>XXXXXX" or a fresh empty file of
// that form, in the system temp dir when `parent` is empty; both abort
// when the system cannot make one, since nothing can run without it. The
// caller removes them.
std::string makeTempDir(const std::string &prefix, const std::string &parent = "");
std::string makeTempFile(const std::string &prefix, const std::string &parent = "");

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "quelltest") : path_(makeTempDir(prefix)) {}
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A fresh empty file, removed with the object (benchmarks keep theirs for
// the life of the program).
class TempFile {
public:
    explicit TempFile(const std::string &prefix, const std::string &parent = "")
        : path_(makeTempFile(prefix, parent))
    {
    }
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Writes `data` as the whole file; false when it could not be written.
bool writeFile(const std::string &path, std::string_view data);
// The whole file, or "" when it cannot be read.
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);

// Names of the entries of `dir`, sorted; throws when it cannot be read.
std::vector<std::string> entryNames(const std::string &dir);
// Names of the plain files in `dir`, with their contents.
std::map<std::string, std::string> filesIn(const std::string &dir);
// Calls `visit` with the path of every entry of `dir`; returns how many
// (none when it cannot be read).
int forEntries(const std::string &dir, const std::function<void(const std::string &)> &visit);
inline int countEntries(const std::string &dir)
{
    return forEntries(dir, [](const std::string &) {});
}
// Removes the entries of `dir` that are files.
void removeEntries(const std::string &dir);

} // namespace testutil

#endif
