#pragma once
// The JSON value every module reads and writes: objects keep their key order, so a
// document written back keeps the order it was given (its look-up is linear: read big
// documents that are never written back into nlohmann::json instead).
#include <nlohmann/json.hpp>

namespace q472 {

using Json = nlohmann::ordered_json;

}  // namespace q472
