#include "platform/posix/DriverStack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/interface/Machine.h"

namespace torva {

void DriverStack::start(Driver& driver) {
  // The room is made first, so that counting the device cannot fail once
  // it is up.
  started_.push_back(nullptr);
  try {
    driver.init();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const MachineUnavailable&) {
    throw;
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(driver.name()) + ": " + error.what());
  }
  started_.back() = &driver;
}

void DriverStack::shutdownAll() {
  while (!started_.empty()) {
    if (Driver* driver = started_.back()) driver->shutdown();
    started_.pop_back();
  }
}

void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open() takes the lowest free descriptor, which is this one.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
}

}  // namespace torva
