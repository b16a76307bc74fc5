#pragma once
// Every device of the platform layer is a driver with a name, an init and a
// shutdown. The platform inits them in order and shuts them down in reverse
// order, on every way out of the program.

#include <string_view>

namespace torva {

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string_view name() const = 0;
  virtual void init() {}
  virtual void shutdown() {}
};

}  // namespace torva
