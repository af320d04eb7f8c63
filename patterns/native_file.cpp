/*
 * Converts a UTF-16 name to a path, turning conversion exceptions into nullopt.
 */
#include "patterns/native_file.h"

#include <exception>
#include <new>

namespace zelk {

std::optional<std::filesystem::path> NativePath(const std::u16string& name) {
  try {
    return std::filesystem::path(name);
  } catch (const std::bad_alloc&) {
    // Without this, the handler below would report exhausted memory as an impossible name.
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zelk
