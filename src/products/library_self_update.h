#pragma once
// The launcher's update from the product list's own row. Runs on a detached thread
// of its own; shares only the client and the result slot with the window.
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "core/slot.h"
#include "products/product_list.h"
#include "sync/http.h"

// true: the executable was replaced; false: it already is the row's; or an error text.
using SelfUpdateOutcome = tl::expected<bool, std::string>;
using SelfUpdateSlot = Slot<std::optional<SelfUpdateOutcome>>;

void library_self_update(SelfRow row, std::string host, std::filesystem::path own_path, HttpAgent client,
                         SelfUpdateSlot result);
