/*
 * Serves reads from named strings: add stores contents under an upper-cased name, openForReading
 * copies them behind a new handle, and read moves that handle's own position forward until close
 * drops it. Attempts to open and sizes asked for are logged even when the call fails.
 */
#include "platform/virtual/MemoryFiles.h"

#include <algorithm>
#include <cstring>

namespace torva {

std::string MemoryFiles::key(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
  return upper;
}

void MemoryFiles::add(std::string name, std::string contents) { files_[key(name)] = std::move(contents); }
void MemoryFiles::remove(const std::string& name) { files_.erase(key(name)); }
void MemoryFiles::failOpen(std::string name, ErrorNumber error) { failures_[key(name)] = error; }

FileOpenResult MemoryFiles::openForReading(std::string_view name) {
  ++opens_;
  const std::string k = key(name);
  // A planned failure wins over a stored file of the same name.
  if (auto failure = failures_.find(k); failure != failures_.end()) return {-1, failure->second};
  const auto file = files_.find(k);
  if (file == files_.end()) return {-1, ErrorNumber::fileNotFound};
  const int handle = nextHandle_++;
  // The copy lets a later add or remove change the name without touching a handle already open.
  open_[handle] = {file->second, 0};
  return {handle, ErrorNumber::none};
}

FileReadResult MemoryFiles::read(int handle, std::uint8_t* destination, std::size_t size) {
  reads_.push_back(size);
  const auto file = open_.find(handle);
  if (file == open_.end()) return {0, ErrorNumber::badFileNameOrNumber};
  OpenFile& f = file->second;
  // With 10 bytes, position 8 and size 5, count is 2; the next read gives 0 with no error, which
  // marks the end.
  const std::size_t count = std::min(size, f.contents.size() - f.position);
  if (count > 0) std::memcpy(destination, f.contents.data() + f.position, count);
  f.position += count;
  return {count, ErrorNumber::none};
}

void MemoryFiles::close(int handle) { open_.erase(handle); }

}  // namespace torva
