// The byte form of the compiler's cache files.
#include "driver/cache_file.h"

#include <cstring>

namespace mivo {

// Taken a word at a time (it runs over every library text on every
// compile): multiply-xorshift rounds, the tail bytes and the length folded
// in last.
uint64_t hashBytes(std::string_view bytes) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    // The length goes into the seed because zero bytes in the tail leave no trace: "" and a single
    // zero byte both have tail 0 and differ only here.
    uint64_t hash = 0x243F6A8885A308D3ull ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        // memcpy allows a read at any alignment; the word has the machine's byte order, so hashes
        // can differ between platforms.
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < bytes.size(); ++k) tail |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    hash = (hash ^ tail) * kMultiplier;
    return hash ^ (hash >> 32);
}

std::string hex(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, keeping leading zeros.
    for (int i = 15; i >= 0; --i, value >>= 4) out[i] = digits[value & 15];
    return out;
}

// Most numbers are small counts, lengths and lines: one byte each.
void ByteWriter::number(int64_t value) {
    // Unsigned, so the shifts bring in zeros and the loop ends; a negative number takes ten bytes.
    // 300 is written as AC 02: its low seven bits with the continuation bit, then 2.
    uint64_t bits = static_cast<uint64_t>(value);
    while (bits >= 0x80) {
        out_ += static_cast<char>((bits & 0x7F) | 0x80);
        bits >>= 7;
    }
    out_ += static_cast<char>(bits);
}

void ByteWriter::text(std::string_view s) {
    number(static_cast<int64_t>(s.size()));
    out_ += s;
}

int64_t ByteReader::fail() {
    ok_ = false;
    // Jumping to the end makes later reads fail or come back empty too, so callers can check ok()
    // once at the end.
    pos_ = in_.size();
    return 0;
}

int64_t ByteReader::number() {
    uint64_t bits = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos_ == in_.size()) return fail();
        uint64_t byte = static_cast<unsigned char>(in_[pos_++]);
        bits |= (byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return static_cast<int64_t>(bits);
    }
    return fail();  // more than ten bytes: no number was written so
}

size_t ByteReader::count(size_t itemSize) {
    int64_t n = number();
    // Dividing avoids the overflow that n * itemSize could have: with 10 bytes left and items of
    // 4, at most 2 pass. itemSize must not be zero.
    if (n < 0 || static_cast<uint64_t>(n) > (in_.size() - pos_) / itemSize) return static_cast<size_t>(fail());
    return static_cast<size_t>(n);
}

int ByteReader::index(size_t limit) {
    int64_t n = number();
    if (n < 0 || static_cast<uint64_t>(n) >= limit) return static_cast<int>(fail());
    return static_cast<int>(n);
}

std::string_view ByteReader::text() {
    size_t n = count(1);
    // After a failed count, n is 0 and pos_ is at the end, which substr accepts. The view points
    // into the input and lives only as long as it.
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
}

std::string wrapCacheEntry(std::string_view magic, std::string_view key, std::string_view payload) {
    ByteWriter w;
    w.bytes() += magic;
    w.text(key);
    w.text(payload);
    w.number(static_cast<int64_t>(hashBytes(payload)));
    return std::move(w.bytes());
}

std::optional<std::string_view> unwrapCacheEntry(std::string_view file, std::string_view magic,
                                                 std::string_view key) {
    if (file.substr(0, magic.size()) != magic) return std::nullopt;
    ByteReader r(file.substr(magic.size()));
    // A failed read gives an empty text, which would equal an empty key, and it also makes atEnd()
    // true; the ok() test below is what settles it.
    if (r.text() != key) return std::nullopt;
    std::string_view payload = r.text();
    uint64_t checksum = static_cast<uint64_t>(r.number());
    if (!r.ok() || !r.atEnd() || checksum != hashBytes(payload)) return std::nullopt;
    return payload;
}

}  // namespace mivo
