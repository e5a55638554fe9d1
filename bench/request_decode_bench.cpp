// Request decoding of hostile bodies: many tiny values, one huge string,
// nesting up to the limit and past it. Three tables: the decoder alone at
// three sizes (the time per byte stays flat when decoding is linear), the
// decoder with the task request read from the params, and the whole decode
// path of both programs, from the first byte of a 16 MiB frame to the reply.
//
// Usage: request_decode_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/buffered_reader.h"
#include "platform/process.h"
#include "protocol/framing.h"
#include "protocol/json_rpc_request_decoder.h"
#include "protocol/records.h"
#include "protocol/task_request_decoder.h"

namespace {

using namespace zur;

constexpr std::size_t kMiB = 1 << 20;
// The framing's limit for one body.
constexpr std::size_t kFrameLimit = 16 * kMiB;

struct Shape {
  const char* name;
  // A body of about `size` bytes; it decodes unless the shape says otherwise.
  std::string (*make)(std::size_t size);
};

// `head` + `piece` repeated with `separator` + `tail`, about `size` bytes.
std::string repeated(std::string_view head, std::string_view piece, std::string_view separator,
                     std::string_view tail, std::size_t size) {
  std::string body(head);
  body.reserve(size);
  bool first = true;
  while (body.size() + separator.size() + piece.size() + tail.size() <= size) {
    if (!first) body += separator;
    body += piece;
    first = false;
  }
  return body += tail;
}

// `{"jsonrpc":"2.0","id":1,"method":"m","params":[piece,piece,...]}`
std::string params_of(std::string_view piece, std::size_t size, std::string_view method = "m") {
  return repeated(R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":[)", piece,
                  ",", "]}", size);
}

const std::vector<Shape> kShapes = {
    {"empty_objects", [](std::size_t n) { return params_of("{}", n); }},
    {"empty_arrays", [](std::size_t n) { return params_of("[]", n); }},
    {"numbers", [](std::size_t n) { return params_of("1", n); }},
    {"minus_zeros", [](std::size_t n) { return params_of("-0", n); }},
    {"one_string",
     [](std::size_t n) {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"m","params":")", "x", "", "\"}", n);
     }},
    // Inside params and the request object: one level short of the limit.
    {"deep_to_the_limit",
     [](std::size_t n) { return params_of(std::string(125, '[') + std::string(125, ']'), n); }},
    {"past_the_limit", [](std::size_t n) { return std::string(n, '['); }},
    {"many_members",
     [](std::size_t n) {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"m",)", R"("k":{})", ",", "}", n);
     }},
    {"long_array_request", [](std::size_t n) { return repeated(R"(["2.0",1,"m",)", "{}", ",", "]", n); }},
};

void BM_DecodeRequest(benchmark::State& state, const Shape& shape) {
  const std::string body = shape.make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto request = protocol::parse_json_rpc_request(body);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// A task request whose params hold a few megabytes of tiny values beside
// the fields (decoded), or as one field's value (refused).
const std::vector<Shape> kTaskShapes = {
    {"objects_beside_the_fields",
     [](std::size_t n) {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":{"junk":[)", "{}", ",",
                       R"(],"taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p",)"
                       R"("permissionMode":"m"}})",
                       n);
     }},
    {"objects_as_the_prompt",
     [](std::size_t n) {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":{"prompt":[)", "{}", ",",
                       "]}}", n);
     }},
    {"many_attachments",
     [](std::size_t n) {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":{"attachments":[)", R"("a")",
                       ",",
                       R"(],"taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p",)"
                       R"("permissionMode":"m"}})",
                       n);
     }},
};

void BM_DecodeTaskRequest(benchmark::State& state, const Shape& shape) {
  const std::string body = shape.make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto request = protocol::parse_json_rpc_request(body);
    if (!request) {
      state.SkipWithError(request.error().message().c_str());
      break;
    }
    auto task = protocol::parse_task_request(request->params);
    benchmark::DoNotOptimize(task);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// One frame through a real program: it reads the frame, decodes the request
// with the hostile params, answers, and exits ("shutdown") or meets the end
// of its input.
struct ProgramBody {
  const char* name;
  std::string (*make)();
  const char* reply;  // a part of the expected reply
};
constexpr ProgramBody kProgramBodies[] = {
    {"empty_objects", [] { return params_of("{}", kFrameLimit, "shutdown"); }, R"("ok":true)"},
    {"empty_arrays", [] { return params_of("[]", kFrameLimit, "shutdown"); }, R"("ok":true)"},
    // A method that reads its params: the id it looks for follows them.
    {"sessions_get_after_objects",
     [] {
       return repeated(R"({"jsonrpc":"2.0","id":1,"method":"sessions/get","params":{"junk":[)", "{}", ",",
                       R"(],"externalSessionId":"x"}})", kFrameLimit);
     },
     R"("result":null)"},
};

void BM_ProgramDecode(benchmark::State& state, const char* program, const ProgramBody& shape) {
  const std::string body = shape.make();
  const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "zur-request-decode-bench";
  std::filesystem::create_directories(home);
  for (auto _ : state) {
    auto child = platform::Child::start({.program = program,
                                         .env = {{"ZUR_PLUGIN_ID", "trae"},
                                                 {"HOME", home.string()},
                                                 {"XDG_CONFIG_HOME", home.string()},
                                                 {"PATH", home.string()}},
                                         .stdin_mode = platform::Stdio::Pipe,
                                         .stdout_mode = platform::Stdio::Pipe});
    if (!child) {
      state.SkipWithError(child.error().message().c_str());
      break;
    }
    auto in = child->take_stdin();
    platform::BufferedReader out(std::move(*child->take_stdout()));
    if (!in->write_all(frame)) {
      state.SkipWithError("the program stopped reading");
      break;
    }
    auto reply = protocol::read_frame(out);
    if (!reply || reply->find(shape.reply) == std::string::npos) {
      state.SkipWithError("no reply, or not the expected one");
      break;
    }
    in->close();
    (void)child->wait();
  }
  std::filesystem::remove_all(home);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

[[maybe_unused]] const bool registered = [] {
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("BM_DecodeRequest/") + shape.name).c_str(), BM_DecodeRequest,
                                 shape)
        ->Arg(kMiB)
        ->Arg(4 * kMiB)
        ->Arg(kFrameLimit)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  for (const Shape& shape : kTaskShapes) {
    benchmark::RegisterBenchmark((std::string("BM_DecodeTaskRequest/") + shape.name).c_str(),
                                 BM_DecodeTaskRequest, shape)
        ->Arg(kMiB)
        ->Arg(kFrameLimit)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  for (const char* program : {ZUR_SIDECAR_PROGRAM, ZUR_CODEX_ADAPTER_PROGRAM}) {
    for (const ProgramBody& shape : kProgramBodies) {
      benchmark::RegisterBenchmark((std::string("BM_ProgramDecode/") +
                                    std::filesystem::path(program).filename().string() + "/" + shape.name)
                                       .c_str(),
                                   BM_ProgramDecode, program, shape)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
