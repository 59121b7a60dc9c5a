#include "gzip.h"

#include <zlib.h>

#include <limits>
#include <vector>

struct GzipInflater::State {
  z_stream stream{};
  bool inMember = false;  // a member has begun and not yet ended
  bool failed = false;
  // Made at the first gzip bytes: every answer gets an inflater, and most
  // answers are not gzip.
  std::vector<unsigned char> out;

  State() {
    // 16 + MAX_WBITS: gzip wrapping only, no zlib or raw deflate.
    inflateInit2(&stream, 16 + MAX_WBITS);
  }
  ~State() { inflateEnd(&stream); }
};

GzipInflater::GzipInflater() : state_(std::make_unique<State>()) {}
GzipInflater::~GzipInflater() = default;

Error GzipInflater::feed(std::string_view data, const Sink& sink) {
  State& s = *state_;
  if (s.failed) return Error("gzip: stream already failed");
  if (s.out.empty()) s.out.resize(256 * 1024);
  while (!data.empty()) {
    // zlib counts in uInt; feed huge pieces in slices.
    size_t slice = std::min<size_t>(data.size(), std::numeric_limits<uInt>::max());
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.stream.avail_in = static_cast<uInt>(slice);
    while (s.stream.avail_in > 0) {
      s.inMember = true;
      s.stream.next_out = s.out.data();
      s.stream.avail_out = static_cast<uInt>(s.out.size());
      uInt inBefore = s.stream.avail_in;
      int rc = inflate(&s.stream, Z_NO_FLUSH);
      size_t produced = s.out.size() - s.stream.avail_out;
      if (produced > 0) {
        if (Error e = sink(std::string_view(reinterpret_cast<char*>(s.out.data()), produced))) {
          s.failed = true;
          return e;
        }
      }
      if (rc == Z_STREAM_END) {
        // Another member may follow; what follows must then be one.
        s.inMember = false;
        inflateReset(&s.stream);
      } else if (rc == Z_DATA_ERROR) {
        s.failed = true;
        const char* msg = s.stream.msg;
        return Error(std::string("gzip: invalid data") +
                     (msg ? std::string(" (") + msg + ")" : ""));
      } else if (rc == Z_MEM_ERROR) {
        s.failed = true;
        return Error("gzip: out of memory");
      } else if (rc != Z_OK &&
                 !(rc == Z_BUF_ERROR && (produced > 0 || s.stream.avail_in < inBefore))) {
        s.failed = true;
        return Error("gzip: inflate failed");
      }
    }
    data.remove_prefix(slice);
  }
  return Error();
}

Error GzipInflater::finish() const {
  if (state_->failed) return Error("gzip: stream failed");
  if (state_->inMember) return Error("gzip: unexpected end of data");
  return Error();
}
