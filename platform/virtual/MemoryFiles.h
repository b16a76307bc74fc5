#pragma once
// Files held in memory for tests, found without regard to case.

#include <map>
#include <string>
#include <vector>

#include "platform/interface/FileSystem.h"

namespace torva {

class MemoryFiles : public FileSystemDevice {
 public:
  std::string_view name() const override { return "memory files"; }
  FileOpenResult openForReading(std::string_view name) override;
  FileReadResult read(int handle, std::uint8_t* destination, std::size_t size) override;
  void close(int handle) override;
  void closeAll() override { open_.clear(); }

  void add(std::string name, std::string contents);
  void remove(const std::string& name);
  // Makes opening `name` fail with the given error.
  void failOpen(std::string name, ErrorNumber error);
  int openCount() const { return static_cast<int>(open_.size()); }
  int opens() const { return opens_; }
  // Every read asked for, in order: the sizes requested.
  const std::vector<std::size_t>& reads() const { return reads_; }

 private:
  struct OpenFile {
    std::string contents;
    std::size_t position = 0;
  };
  static std::string key(std::string_view name);

  std::map<std::string, std::string> files_;
  std::map<std::string, ErrorNumber> failures_;
  std::map<int, OpenFile> open_;
  int nextHandle_ = 5;
  int opens_ = 0;
  std::vector<std::size_t> reads_;
};

}  // namespace torva
