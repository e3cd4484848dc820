// Helpers for tests that need a real folder of their own.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// A fresh temporary folder, made the current folder for the test's life.
class ScratchFolder {
 public:
  ScratchFolder() {
    char tmpl[] = "/tmp/clip-transfer-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    if (!getcwd(old_, sizeof old_))
      old_[0] = '\0';
    if (chdir(path_.c_str()) != 0)
      abort();
  }
  ~ScratchFolder() {
    if (chdir(old_) != 0)
      abort();
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0)
      abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  char old_[4096];
};

inline void write_file(const std::string& path, const std::string& bytes,
                       int mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets an environment variable for a scope, or unsets it for nullptr.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_;
};
