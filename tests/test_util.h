// Helpers for tests that need real folders of their own, on either
// platform.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid  // NOLINT
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// A fresh temporary folder, made the current folder for the test's life.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& under = fs::temp_directory_path()) {
    old_ = fs::current_path();
    path_ = fresh_folder(under);
    fs::current_path(path_);
  }
  ~ScratchFolder() {
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

  // A folder of a new name under `under`, made empty.
  static fs::path fresh_folder(const fs::path& under) {
    static unsigned counter = 0;
    for (;;) {
      fs::path p =
          under / ("clip-transfer-test-" + std::to_string(getpid()) + "-" +
                   std::to_string(counter++) + "-" + std::to_string(rand()));
      if (fs::create_directory(p))
        return p;
    }
  }

 private:
  fs::path old_, path_;
};

// Writes a file of `bytes`; `mode` is its permission bits on POSIX.
inline void write_file(const std::string& path, const std::string& bytes,
                       int mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
#ifndef _WIN32
  fs::permissions(path, fs::perms(mode));
#else
  (void)mode;
#endif
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when anything has the name, a dangling link included.
inline bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Sets an environment variable for a scope, or unsets it for nullptr.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
#endif
  }
  std::string name_, old_;
  bool had_;
};
