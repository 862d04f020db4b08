#pragma once

#include "CoreModels/JSONCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>

namespace hv::test {

using Json = nlohmann::json;
using Kind = hv::json::DecodingError::Kind;

inline constexpr std::string_view kUser1 = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
inline constexpr std::string_view kUser2 = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
inline constexpr std::string_view kSession = "11111111-2222-3333-4444-555555555555";
inline constexpr std::string_view kRound = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

//! The shape a value has after a trip through the signaling layer's generic value: a negative integer comes back
//! as a float, and a whole non-negative float as an unsigned integer.
inline Json throughSignalingValue(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() < 0 ? Json(double(value.get<std::int64_t>())) : value;
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) {
            return Json(std::uint64_t(d));
        }
        return value;
    }
    case Json::value_t::array: {
        Json out = Json::array();
        for (const auto &element : value) {
            out.push_back(throughSignalingValue(element));
        }
        return out;
    }
    case Json::value_t::object: {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = throughSignalingValue(it.value());
        }
        return out;
    }
    default:
        return value;
    }
}

inline bool holdsFloat(const Json &value)
{
    if (value.is_number_float()) {
        return true;
    }
    if (value.is_structured()) {
        for (const auto &element : value) {
            if (holdsFloat(element)) {
                return true;
            }
        }
    }
    return false;
}

//! Encodes, sends the result through the signaling shape, and decodes it again: the record must come back equal.
template <typename T> void expectSurvivesSignalingValue(const T &record, bool expectFloats = true)
{
    const Json encoded = Json::parse(hv::json::encodeValue(record).dump());
    const Json shaped = throughSignalingValue(encoded);
    if (expectFloats) {
        EXPECT_TRUE(holdsFloat(shaped)) << "fixture has no negative integer to turn into a float";
    }
    const auto decoded = hv::json::decodeValue<T>(shaped);
    ASSERT_TRUE(decoded.hasValue()) << decoded.error().what();
    EXPECT_TRUE(*decoded == record) << shaped.dump();
}

template <typename T> T decodeOrFail(const Json &value)
{
    auto decoded = hv::json::decodeValue<T>(value);
    if (!decoded.hasValue()) {
        ADD_FAILURE() << decoded.error().what();
        return T{};
    }
    return std::move(decoded).value();
}

//! One way to spoil a valid object, and the error it must give.
struct DecodeFailureCase
{
    const char *name;
    std::function<void(Json &)> spoil;
    Kind kind;
    std::string path;
};

template <typename T> void expectDecodeFailures(const Json &valid, std::initializer_list<DecodeFailureCase> cases)
{
    ASSERT_TRUE(hv::json::decodeValue<T>(valid).hasValue()) << "the unspoilt fixture must decode";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json spoilt = valid;
        c.spoil(spoilt);
        const auto decoded = hv::json::decodeValue<T>(spoilt);
        ASSERT_FALSE(decoded.hasValue());
        EXPECT_EQ(decoded.error().kind(), c.kind) << decoded.error().what();
        EXPECT_EQ(decoded.error().pathString(), c.path) << decoded.error().what();
    }
}

//! The keys of an encoded record, in the order written.
template <typename T> std::vector<std::string> encodedKeys(const T &record)
{
    std::vector<std::string> keys;
    const auto encoded = hv::json::encodeValue(record);
    for (auto it = encoded.begin(); it != encoded.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

} // namespace hv::test
