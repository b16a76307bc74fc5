#include "platform/web/PageEvent.h"

#include <array>

#include "platform/web/PageImports.h"

namespace torva {
namespace {
// Longer than any key code or a typed string the page passes on at once.
constexpr int kTextCapacity = 1024;
}  // namespace

PageEvent takePageEvent() {
  std::array<std::int32_t, 3> fields{};
  std::array<char, kTextCapacity> text{};
  PageEvent event;
  const int kind = torva_take_event(fields.data(), text.data(), kTextCapacity);
  if (kind == 0) return event;
  event.kind = static_cast<PageEvent::Kind>(kind);
  event.a = fields[0];
  event.b = fields[1];
  event.text = text.data();
  return event;
}

}  // namespace torva
