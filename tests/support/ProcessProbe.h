#pragma once
// What the sound tests look at in their own process: what it printed while
// a piece of it ran, and the threads it has.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace torva {

// A temporary directory, removed with the object.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torva-speaker-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// Runs `body` with this process's standard output and error going into a
// file; returns everything written to either.
inline std::string capturedOutput(const std::function<void()>& body) {
  TempDir dir;
  const std::string path = dir.path + "/out";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return "(cannot capture the output)";
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::dup2(file, 1);
  ::dup2(file, 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of this process's threads that have names of their own, in
// order. Every thread the speaker or a sound library starts is named; one
// that keeps the program's name is the main thread or a sanitizer's.
inline std::vector<std::string> namedThreads() {
  std::vector<std::string> names;
  std::ifstream self("/proc/self/comm");
  std::string program;
  std::getline(self, program);
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != program) names.push_back(name);
  }
  ::closedir(tasks);
  std::sort(names.begin(), names.end());
  return names;
}

// The named threads left once those that have been joined are gone: the
// kernel may list a thread for a moment after its join has returned, while
// it finishes its exit. A thread that lives on is still listed after this
// settles (a tenth of a second at the most).
inline std::vector<std::string> namedThreadsAfterJoins() {
  std::vector<std::string> names = namedThreads();
  for (int attempt = 0; attempt < 100 && !names.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    names = namedThreads();
  }
  return names;
}

// The context switches of every thread of this process that has a name of
// its own (see namedThreads: a library's, not the main thread or a
// sanitizer's): how often they have woken.
inline long long namedThreadsSwitches() {
  long long total = 0;
  std::ifstream self("/proc/self/comm");
  std::string program;
  std::getline(self, program);
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == program) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  ::closedir(tasks);
  return total;
}

}  // namespace torva
