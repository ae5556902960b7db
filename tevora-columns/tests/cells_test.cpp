// The Arrow cell reader on arrays built by hand, as any producer may lay
// them out: nulls, slices, dictionaries, every integer width, and shapes
// that point outside their buffers, which must be refused unread.

#include "tevora-columns/arrow/cells.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tevora_arrow {
namespace {

void no_release(ArrowSchema* schema) { schema->release = nullptr; }
void no_release(ArrowArray* array) { array->release = nullptr; }

// Arrays and their buffers, kept alive for the test; nothing is released.
class Arrays {
 public:
  ArrowSchema& schema(const char* format, ArrowSchema* dictionary = nullptr) {
    ArrowSchema& s = schemas_.emplace_back();
    s.format = format;
    s.dictionary = dictionary;
    s.release = no_release;
    return s;
  }
  template <typename T>
  const void* buffer(std::vector<T> values) {
    std::string& bytes = buffers_.emplace_back(values.size() * sizeof(T) + 8, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    return bytes.data();
  }
  const void* text(std::string_view data) { return buffers_.emplace_back(data).data(); }
  ArrowArray& array(std::int64_t length, std::vector<const void*> buffers, std::int64_t offset = 0,
                    ArrowArray* dictionary = nullptr) {
    pointers_.push_back(std::move(buffers));
    ArrowArray& a = arrays_.emplace_back();
    a.length = length;
    a.offset = offset;
    a.null_count = -1;
    a.n_buffers = static_cast<std::int64_t>(pointers_.back().size());
    a.buffers = pointers_.back().data();
    a.dictionary = dictionary;
    a.release = no_release;
    return a;
  }

 private:
  std::deque<ArrowSchema> schemas_;
  std::deque<ArrowArray> arrays_;
  std::deque<std::string> buffers_;
  std::deque<std::vector<const void*>> pointers_;
};

// Every cell's text, or "!" and the message when the reader refuses.
std::vector<std::string> read(const ArrowSchema& schema, const ArrowArray& array) {
  Cells cells;
  std::vector<std::string> texts;
  Status status = cells.open(schema, array);
  if (status) {
    status = cells.for_each([&](std::string_view text) { texts.emplace_back(text); });
  }
  if (!status) return {"!" + status.message()};
  return texts;
}

using Texts = std::vector<std::string>;

TEST(Cells, StringsWithNullsAndASlice) {
  Arrays a;
  const void* valid = a.buffer<std::uint8_t>({0b1101});
  const void* offsets = a.buffer<std::int32_t>({0, 13, 13, 16, 20});
  const void* data = a.text("4006381333931abc4006");
  EXPECT_EQ(read(a.schema("u"), a.array(4, {valid, offsets, data})),
            (Texts{"4006381333931", "", "abc", "4006"}));
  // The slice starts one cell in: the validity bit and offset move with it.
  EXPECT_EQ(read(a.schema("u"), a.array(2, {valid, offsets, data}, 1)), (Texts{"", "abc"}));
  const void* large = a.buffer<std::int64_t>({0, 3, 6});
  EXPECT_EQ(read(a.schema("U"), a.array(2, {nullptr, large, a.text("abcdef")})),
            (Texts{"abc", "def"}));
}

TEST(Cells, NumbersAndTruthValuesReadAsTheirPythonValues) {
  Arrays a;
  EXPECT_EQ(read(a.schema("c"), a.array(3, {nullptr, a.buffer<std::int8_t>({-128, 0, 127})})),
            (Texts{"-128", "0", "127"}));
  EXPECT_EQ(read(a.schema("L"), a.array(1, {nullptr, a.buffer<std::uint64_t>({~0ULL})})),
            (Texts{"18446744073709551615"}));
  EXPECT_EQ(
      read(a.schema("l"), a.array(2, {nullptr, a.buffer<std::int64_t>({4006381333931, -1})}, 0)),
      (Texts{"4006381333931", "-1"}));
  EXPECT_EQ(read(a.schema("g"), a.array(2, {nullptr, a.buffer<double>({4006381333931.0, 0.5})})),
            (Texts{"4006381333931.0", "0.5"}));
  EXPECT_EQ(read(a.schema("b"), a.array(3, {nullptr, a.buffer<std::uint8_t>({0b010})})),
            (Texts{"False", "True", "False"}));
  EXPECT_EQ(read(a.schema("n"), a.array(2, {})), (Texts{"", ""}));
}

TEST(Cells, ADictionaryReadsItsValuesThroughItsIndexes) {
  Arrays a;
  ArrowSchema& values = a.schema("u");
  ArrowArray& dictionary =
      a.array(2, {nullptr, a.buffer<std::int32_t>({0, 3, 6}), a.text("onetwo")});
  const void* valid = a.buffer<std::uint8_t>({0b1101});
  ArrowArray& indexes = a.array(4, {valid, a.buffer<std::int16_t>({1, 0, 0, 1})}, 0, &dictionary);
  EXPECT_EQ(read(a.schema("s", &values), indexes), (Texts{"two", "", "one", "two"}));
  // An index past the dictionary is refused, not read.
  ArrowArray& outside = a.array(1, {nullptr, a.buffer<std::int16_t>({2})}, 0, &dictionary);
  EXPECT_EQ(read(a.schema("s", &values), outside).front().front(), '!');
}

// One string view: inline up to twelve bytes (the rest of the view filled
// with `padding`), else in data buffer 0 at `start`.
std::string view_of(std::string_view text, std::int32_t start, char padding) {
  std::string view(16, padding);
  const auto size = static_cast<std::int32_t>(text.size());
  std::memcpy(view.data(), &size, 4);
  if (text.size() <= 12) {
    std::memcpy(view.data() + 4, text.data(), text.size());
  } else {
    const std::int32_t index = 0;
    std::memcpy(view.data() + 4, text.data(), 4);
    std::memcpy(view.data() + 8, &index, 4);
    std::memcpy(view.data() + 12, &start, 4);
  }
  return view;
}

// Every length around the inline limit and the reader's eight-byte words,
// with a byte that is not UTF-8, or a two-byte character, at every place,
// and inline padding that is not ASCII: the text is read whole or refused.
TEST(Cells, StringViewsOfEveryLengthAreCheckedWhole) {
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const char* odd : {"\xFF", "\xC3\xA9"}) {
        std::string text(size, '7');
        text.replace(at, 1, odd);
        for (const char padding : {'\0', '\x80'}) {
          Arrays a;
          const std::string data = "xx" + text;
          const std::string view = view_of(text, 2, padding);
          const std::vector<std::int64_t> sizes = {static_cast<std::int64_t>(data.size())};
          const Texts texts = read(
              a.schema("vu"), a.array(1, {nullptr, a.text(view), a.text(data), a.buffer(sizes)}));
          const Texts want = odd[1] == '\0' ? Texts{"!"} : Texts{text};
          ASSERT_EQ(texts.size(), 1U);
          if (want.front() == "!") {
            EXPECT_EQ(texts.front().front(), '!') << size << " " << at;
          } else {
            EXPECT_EQ(texts, want) << size << " " << at;
          }
        }
      }
    }
  }
}

struct Malformed {
  const char* name;
  std::int64_t length;
  std::int64_t offset;
  std::vector<std::int32_t> offsets;
};

class CellsMalformed : public testing::TestWithParam<Malformed> {};

// Offsets out of order or negative, a negative length or slice: each is
// refused before a byte is read. (The data buffer's size is its last offset,
// as the producer declares it; the buffers here are exactly that size, so
// that AddressSanitizer sees a read past them.)
TEST_P(CellsMalformed, IsRefused) {
  Arrays a;
  const Malformed& m = GetParam();
  const Texts texts = read(
      a.schema("u"), a.array(m.length, {nullptr, a.buffer(m.offsets), a.text("abcd")}, m.offset));
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(texts.front().front(), '!') << texts.front();
}

INSTANTIATE_TEST_SUITE_P(Shapes, CellsMalformed,
                         testing::Values(Malformed{"backwards", 2, 0, {0, 3, 1}},
                                         Malformed{"first_after_last", 1, 0, {3, 2}},
                                         Malformed{"negative", 1, 0, {-4, 2}},
                                         Malformed{"negative_length", -1, 0, {0}},
                                         Malformed{"negative_offset", 1, -1, {0, 1}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Cells, AnUnknownFormatIsATypeErrorNamingIt) {
  Arrays a;
  Cells cells;
  const Status status = cells.open(a.schema("z"), a.array(0, {nullptr, nullptr, nullptr}));
  EXPECT_EQ(status.kind(), Status::TypeError);
  EXPECT_NE(status.message().find("binary"), std::string::npos) << status.message();
}

}  // namespace
}  // namespace tevora_arrow
