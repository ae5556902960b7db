// stream.hpp: an Arrow column as a stream of chunks, however it came.
//
// A producer hands over one array or a stream of them. The array is made a
// stream of one chunk, so that every consumer walks streams only, in one
// loop, and a stream's failure reads the same wherever it is met.

#ifndef TEVORA_ARROW_STREAM_HPP_
#define TEVORA_ARROW_STREAM_HPP_

#include "tevora-columns/arrow/abi.hpp"
#include "tevora-columns/arrow/status.hpp"

namespace tevora_arrow {

// Makes `out` a stream of one chunk, `array` of type `schema`, moving both
// in; releasing the stream releases what it still holds. Throws
// std::bad_alloc, leaving both where they were.
void stream_of_one(Owned<ArrowSchema>& schema, Owned<ArrowArray>& array,
                   Owned<ArrowArrayStream>& out);

// A ValueError quoting the stream's last error, or the error code's
// meaning when the stream has none to give.
Status stream_error(ArrowArrayStream& stream, int code);

// Reads the stream's type into `schema`, then hands each chunk in turn to
// `read(const ArrowSchema&, const ArrowArray&)`, which returns a Status,
// and releases it. Stops at the first failure, the stream's own included.
// Touches no Python object; only memory running out throws.
template <typename Read>
Status for_each_chunk(Owned<ArrowArrayStream>& owned, Owned<ArrowSchema>& schema, Read read) {
  ArrowArrayStream& stream = *owned.get();
  if (const int code = stream.get_schema(&stream, schema.get()); code != 0) {
    return stream_error(stream, code);
  }
  while (true) {
    Owned<ArrowArray> chunk;
    if (const int code = stream.get_next(&stream, chunk.get()); code != 0) {
      return stream_error(stream, code);
    }
    if (!chunk.filled()) return Status::ok();
    Status status = read(*schema, *chunk);
    if (!status) return status;
  }
}

}  // namespace tevora_arrow

#endif  // TEVORA_ARROW_STREAM_HPP_
