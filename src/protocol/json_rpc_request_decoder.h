// Decoding a frame body into a JsonRpcRequest.
#pragma once

#include <string_view>

#include "protocol/records.h"
#include "util/error.h"

namespace zur::protocol {

// Decodes a frame body. Fails with a message that names where decoding stopped.
Result<JsonRpcRequest> parse_json_rpc_request(std::string_view body);

}  // namespace zur::protocol
