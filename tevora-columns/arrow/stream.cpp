// The stream of one chunk, and a stream's failure as a Status.

#include "tevora-columns/arrow/stream.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace tevora_arrow {
namespace {

// What the stream of one chunk still holds: each struct is handed out once.
struct OneChunk {
  Owned<ArrowSchema> schema;
  Owned<ArrowArray> array;
};

OneChunk& held(ArrowArrayStream* stream) noexcept {
  return *static_cast<OneChunk*>(stream->private_data);
}

int one_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
  OneChunk& one = held(stream);
  if (!one.schema.filled()) return EINVAL;  // asked for twice
  one.schema.give(out);
  return 0;
}

int one_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
  OneChunk& one = held(stream);
  if (one.array.filled()) {
    one.array.give(out);
  } else {
    out->release = nullptr;  // the end of the stream
  }
  return 0;
}

const char* one_last_error(ArrowArrayStream* /*stream*/) noexcept { return nullptr; }

void one_release(ArrowArrayStream* stream) noexcept {
  delete static_cast<OneChunk*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

void stream_of_one(Owned<ArrowSchema>& schema, Owned<ArrowArray>& array,
                   Owned<ArrowArrayStream>& out) {
  auto one = std::make_unique<OneChunk>();
  one->schema.take(schema.get());
  one->array.take(array.get());
  ArrowArrayStream stream{};
  stream.get_schema = one_schema;
  stream.get_next = one_next;
  stream.get_last_error = one_last_error;
  stream.release = one_release;
  stream.private_data = one.release();
  out.take(&stream);
}

Status stream_error(ArrowArrayStream& stream, int code) {
  const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  return {Status::ValueError, "the Arrow stream failed: " +
                                  std::string(message != nullptr ? message : std::strerror(code))};
}

}  // namespace tevora_arrow
