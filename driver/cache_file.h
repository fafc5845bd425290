// The byte form of the compiler's cache files. An entry is a magic line, the
// key it was made for, a payload and the payload's checksum; numbers are
// variable-length (seven bits a byte), texts a length and their bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivo {

// A 64-bit hash of the bytes (not cryptographic: it tells changed texts and
// damaged files apart, it does not stand up to someone who may write them).
uint64_t hashBytes(std::string_view bytes);
// Sixteen lower-case hexadecimal digits.
std::string hex(uint64_t value);

class ByteWriter {
public:
    void number(int64_t value);
    void text(std::string_view s);
    std::string& bytes() { return out_; }

private:
    std::string out_;
};

// Reads what ByteWriter wrote. A read past the end, a count that cannot fit
// in what is left or an index out of its range fails the whole read: every
// later read gives zero or empty, and ok() is false.
class ByteReader {
public:
    explicit ByteReader(std::string_view in) : in_(in) {}

    int64_t number();
    // A count of items that take at least itemSize bytes each.
    size_t count(size_t itemSize);
    // A number in [0, limit).
    int index(size_t limit);
    std::string_view text();
    void invalid() { fail(); }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == in_.size(); }

private:
    int64_t fail();
    std::string_view in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

std::string wrapCacheEntry(std::string_view magic, std::string_view key, std::string_view payload);
// The payload of an entry written with this magic for exactly this key (a
// view into file), or nothing when the file is anything else.
std::optional<std::string_view> unwrapCacheEntry(std::string_view file, std::string_view magic,
                                                 std::string_view key);

}  // namespace mivo
