#pragma once
// The launcher's update from the product list's own row. Runs on a detached thread
// of its own; shares only the client and the result slot with the window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "core/slot.h"
#include "products/product_list.h"
#include "net/http.h"

namespace q472 {

// true: the executable was replaced; false: it already is the row's; or an error text.
using SelfUpdateOutcome = tl::expected<bool, std::string>;
using SelfUpdateSlot = Slot<std::optional<SelfUpdateOutcome>>;

// The thread body. Whatever the update throws ends as its error text in the slot.
void library_self_update(SelfRow row, std::string host, std::filesystem::path own_path, HttpAgent client,
                         SelfUpdateSlot result);
// library_self_update around its work: `update`'s outcome, or what it throws as the
// error text, ends in the slot.
void run_library_self_update_worker(SelfUpdateSlot& result, const std::function<SelfUpdateOutcome()>& update);
// What the library screen runs on the window thread: starts library_self_update on a
// detached thread with the values given (own_path: a copy of the executable's path).
// When the system starts no thread, the slot holds the reason as the update's error
// instead. True when the update runs.
bool start_library_self_update(SelfRow row, std::string host, std::filesystem::path own_path, HttpAgent client,
                               SelfUpdateSlot result);

}  // namespace q472
