// Json text in and out, strict enough for the language server protocol.
#include "driver/json.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace mivo {

namespace {

// Parses json text into Json values by recursive descent and writes them back compactly.
// Json::parse hands the text to a Reader, whose document() calls value(), which picks a parser
// from the first character; array() and object() call value() again for what they hold. The
// parsers share one position, i_, and each leaves it just past what it consumed. A failure
// anywhere returns nothing through all callers, so no partial value gets out and i_ need not be
// restored. Json::write makes the reverse walk, calling itself for nested items and members.
class Reader {
public:
    explicit Reader(const std::string& text) : t_(text) {}

    std::optional<Json> document() {
        std::optional<Json> v = value(0);
        blanks();
        // Only blanks may follow the value: "1 2" parses the 1, stops at the 2 and is refused.
        if (!v || i_ != t_.size()) return std::nullopt;
        return v;
    }

private:
    // Bounds the recursion, since each nested array or object costs stack frames. The outermost
    // value has depth 0, and a value at depth 201 is refused.
    static constexpr int kMaxDepth = 200;

    void blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }

    bool literal(const char* word) {
        // The caller must keep i_ within the text, because compare throws when the start lies past
        // the end. A text shorter than the word merely compares unequal, and i_ moves only on a
        // match.
        size_t n = std::char_traits<char>::length(word);
        if (t_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }

    std::optional<Json> value(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        blanks();
        if (i_ >= t_.size()) return std::nullopt;
        char c = t_[i_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            std::optional<std::string> s = string();
            if (!s) return std::nullopt;
            return Json(*s);
        }
        if (literal("true")) return Json(true);
        if (literal("false")) return Json(false);
        if (literal("null")) return Json();
        // Whatever starts no other kind of value ends here, so a stray letter or bracket is
        // refused by number().
        return number();
    }

    std::optional<Json> number() {
        size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        // Collects every character a number could hold without checking their order; stod judges
        // the order below.
        while (i_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[i_])) || t_[i_] == '.' ||
                                  t_[i_] == 'e' || t_[i_] == 'E' || t_[i_] == '+' || t_[i_] == '-'))
            ++i_;
        if (i_ == start) return std::nullopt;
        try {
            size_t used = 0;
            double d = std::stod(t_.substr(start, i_ - start), &used);
            // stod stops quietly at the first character it can't use. For "1-2" it uses 1 of the 3
            // characters collected, and the mismatch refuses the text.
            if (used != i_ - start) return std::nullopt;
            return Json(d);
        } catch (...) {
            // stod throws when there is no number at all, as in "-", and when the value is out of
            // range, as in "1e999".
            return std::nullopt;
        }
    }

    // The leading byte tells the length and each later byte carries six bits. U+00E9 gives C3 A9,
    // since E9 >> 6 is 3 and E9 & 3F is 29; U+20AC gives E2 82 AC.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<unsigned> hex4() {
        // Checked once here, so the loop can read four characters without testing the end each
        // time.
        if (i_ + 4 > t_.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> string() {
        ++i_;  // the opening quote
        std::string out;
        while (i_ < t_.size()) {
            char c = t_[i_++];
            if (c == '"') return out;
            if (c != '\\') {
                // Bytes outside escapes are copied as they are, so UTF-8 text passes through
                // unchanged.
                out += c;
                continue;
            }
            if (i_ >= t_.size()) return std::nullopt;
            char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::optional<unsigned> code = hex4();
                    if (!code) return std::nullopt;
                    if (*code >= 0xD800 && *code < 0xDC00 && t_.compare(i_, 2, "\\u") == 0) {
                        i_ += 2;
                        std::optional<unsigned> low = hex4();
                        if (!low) return std::nullopt;
                        *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    appendUtf8(out, *code);
                    break;
                }
                default: return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::optional<Json> array(int depth) {
        ++i_;
        Json a = Json::array();
        blanks();
        // The empty array is settled before the loop, because the loop demands a value each time
        // round. That also refuses "[1,]": after the comma, value() meets the bracket and fails.
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return a;
        }
        while (true) {
            std::optional<Json> v = value(depth + 1);
            if (!v) return std::nullopt;
            a.push(std::move(*v));
            blanks();
            if (i_ >= t_.size()) return std::nullopt;
            if (t_[i_] == ']') {
                ++i_;
                return a;
            }
            if (t_[i_++] != ',') return std::nullopt;
        }
    }

    std::optional<Json> object(int depth) {
        ++i_;
        Json o = Json::object();
        blanks();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return o;
        }
        while (true) {
            blanks();
            if (i_ >= t_.size() || t_[i_] != '"') return std::nullopt;
            std::optional<std::string> key = string();
            if (!key) return std::nullopt;
            blanks();
            if (i_ >= t_.size() || t_[i_++] != ':') return std::nullopt;
            std::optional<Json> v = value(depth + 1);
            if (!v) return std::nullopt;
            // A repeated key replaces the earlier value but keeps its place: {"a":1,"b":2,"a":3}
            // is written back as {"a":3,"b":2}.
            o.set(*key, std::move(*v));
            blanks();
            if (i_ >= t_.size()) return std::nullopt;
            if (t_[i_] == '}') {
                ++i_;
                return o;
            }
            if (t_[i_++] != ',') return std::nullopt;
        }
    }

    // A reference, not a copy, so the text must outlive the Reader.
    const std::string& t_;
    size_t i_ = 0;
};

void writeString(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        // The unsigned form keeps the bytes of UTF-8 characters out of the control range below; as
        // a signed char they would be negative and count as less than 0x20.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::optional<Json> Json::parse(const std::string& text) { return Reader(text).document(); }

const Json& Json::operator[](const std::string& key) const {
    // One shared null stands in for every absent member, so lookups chain without checks:
    // params["a"]["b"] is null when "a" is missing. Values of other kinds have no members and end
    // here too.
    static const Json missing;
    for (const auto& [k, v] : members_)
        if (k == key) return v;
    return missing;
}

// Finds the key by a linear search and leaves kind_ alone, so start from Json::object() for the
// members to be written. Returning the object itself lets calls be chained.
Json& Json::set(const std::string& key, Json value) {
    for (auto& [k, v] : members_)
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    members_.emplace_back(key, std::move(value));
    return *this;
}

Json& Json::push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

std::string Json::write() const {
    std::string out;
    switch (kind_) {
        case Kind::Null: return "null";
        case Kind::Bool: return bool_ ? "true" : "false";
        case Kind::Number:
            // Whole numbers are written without fraction or exponent, 12.0 as "12". Below 1e15 a
            // double holds them exactly and they fit a long long.
            if (std::isfinite(number_) && number_ == std::floor(number_) && std::fabs(number_) < 1e15)
                return std::to_string(static_cast<long long>(number_));
            {
                char buffer[32];
                // Seventeen significant digits are enough to read the same double back. Json has
                // no infinity or NaN, so these are written as 0.
                std::snprintf(buffer, sizeof buffer, "%.17g", std::isfinite(number_) ? number_ : 0.0);
                return buffer;
            }
        case Kind::String: writeString(out, string_); return out;
        case Kind::Array:
            out += '[';
            for (size_t i = 0; i < items_.size(); ++i) {
                if (i > 0) out += ',';
                out += items_[i].write();
            }
            return out + ']';
        case Kind::Object:
            out += '{';
            for (size_t i = 0; i < members_.size(); ++i) {
                if (i > 0) out += ',';
                writeString(out, members_[i].first);
                out += ':';
                out += members_[i].second.write();
            }
            return out + '}';
    }
    return out;
}

}  // namespace mivo
