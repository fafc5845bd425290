// A small json value for the language server's messages: parse a text,
// read members, build replies and write them compactly.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mivo {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Json() = default;
    Json(bool b) : kind_(Kind::Bool), bool_(b) {}
    Json(double n) : kind_(Kind::Number), number_(n) {}
    Json(int n) : kind_(Kind::Number), number_(n) {}
    Json(long long n) : kind_(Kind::Number), number_(static_cast<double>(n)) {}
    Json(const char* s) : kind_(Kind::String), string_(s) {}
    Json(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
    static Json array() { Json j; j.kind_ = Kind::Array; return j; }
    static Json object() { Json j; j.kind_ = Kind::Object; return j; }

    // Nothing when the text is not one json value.
    static std::optional<Json> parse(const std::string& text);
    std::string write() const;

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    const std::string& str() const { return string_; }
    double number() const { return number_; }
    // A member, or null when this is no object or has no such member.
    const Json& operator[](const std::string& key) const;
    const std::vector<Json>& items() const { return items_; }

    Json& set(const std::string& key, Json value);
    Json& push(Json value);

private:
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;  // in insertion order
};

}  // namespace mivo
