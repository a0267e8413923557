// Keyframed values: the animated form of every controller and parameter of the scene.
#pragma once

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

enum class KeyInterpolation {
    Step,   // holds each key's value until the next key
    Linear, // straight line between keys (spherical for rotations)
    Smooth, // cubic through the keys with Catmull-Rom tangents (spherical for rotations)
};

inline Point4 operator*(const Point4& p, float s) {
    return {p.x * s, p.y * s, p.z * s, p.w * s};
}

// Blending helpers the track uses; rotations blend spherically.
inline float BlendValues(float a, float b, float t) {
    return a + (b - a) * t;
}
inline Point3 BlendValues(const Point3& a, const Point3& b, float t) {
    return a + (b - a) * t;
}
inline Point4 BlendValues(const Point4& a, const Point4& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            a.w + (b.w - a.w) * t};
}
inline Quat BlendValues(const Quat& a, const Quat& b, float t) {
    return Slerp(a, b, t);
}

inline float HermiteValues(float p0, float m0, float p1, float m1, float t) {
    float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * m1;
}
inline Point3 HermiteValues(const Point3& p0, const Point3& m0, const Point3& p1, const Point3& m1,
                            float t) {
    return {HermiteValues(p0.x, m0.x, p1.x, m1.x, t), HermiteValues(p0.y, m0.y, p1.y, m1.y, t),
            HermiteValues(p0.z, m0.z, p1.z, m1.z, t)};
}
inline Point4 HermiteValues(const Point4& p0, const Point4& m0, const Point4& p1, const Point4& m1,
                            float t) {
    return {HermiteValues(p0.x, m0.x, p1.x, m1.x, t), HermiteValues(p0.y, m0.y, p1.y, m1.y, t),
            HermiteValues(p0.z, m0.z, p1.z, m1.z, t), HermiteValues(p0.w, m0.w, p1.w, m1.w, t)};
}
inline Quat HermiteValues(const Quat& p0, const Quat&, const Quat& p1, const Quat&, float t) {
    return Slerp(p0, p1, t);
}
inline float ScaleDifference(float a, float b, float s) {
    return (b - a) * s;
}
inline Point3 ScaleDifference(const Point3& a, const Point3& b, float s) {
    return (b - a) * s;
}
inline Point4 ScaleDifference(const Point4& a, const Point4& b, float s) {
    return {(b.x - a.x) * s, (b.y - a.y) * s, (b.z - a.z) * s, (b.w - a.w) * s};
}
inline Quat ScaleDifference(const Quat&, const Quat&, float) {
    return {};
}

template <typename T> struct Key {
    TimeValue time = 0;
    T value{};
    bool operator==(const Key&) const = default;
};

// A value that may be animated: with no key it is constant, with keys it is interpolated
// between them and held before the first and after the last.
template <typename T> class KeyTrack {
public:
    KeyTrack() = default;
    explicit KeyTrack(const T& value) : constant_(value) {}

    bool IsAnimated() const { return !keys_.empty(); }
    int NumKeys() const { return int(keys_.size()); }
    const Key<T>& GetKey(int i) const { return keys_[std::size_t(i)]; }
    const std::vector<Key<T>>& Keys() const { return keys_; }
    KeyInterpolation Interpolation() const { return interpolation_; }
    void SetInterpolation(KeyInterpolation k) { interpolation_ = k; }
    const T& ConstantValue() const { return constant_; }

    // Sets the value at a time. Without keys this sets the constant value; with keys it
    // adds or replaces the key at that time.
    void SetValue(TimeValue t, const T& value) {
        if (keys_.empty()) {
            constant_ = value;
            return;
        }
        SetKey(t, value);
    }
    void SetConstant(const T& value) {
        keys_.clear();
        constant_ = value;
    }
    // Adds or replaces the key at time t; keys stay sorted by time.
    void SetKey(TimeValue t, const T& value) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), t,
                                   [](const Key<T>& k, TimeValue tv) { return k.time < tv; });
        if (it != keys_.end() && it->time == t)
            it->value = value;
        else
            keys_.insert(it, Key<T>{t, value});
        if (keys_.size() == 1)
            constant_ = value;
    }
    void ClearKeys() { keys_.clear(); }
    Interval Range() const {
        if (keys_.empty())
            return Interval(0, 0);
        return Interval(keys_.front().time, keys_.back().time);
    }

    T Value(TimeValue t) const {
        if (keys_.empty())
            return constant_;
        if (t <= keys_.front().time)
            return keys_.front().value;
        if (t >= keys_.back().time)
            return keys_.back().value;
        auto next = std::upper_bound(keys_.begin(), keys_.end(), t,
                                     [](TimeValue tv, const Key<T>& k) { return tv < k.time; });
        std::size_t i1 = std::size_t(next - keys_.begin());
        std::size_t i0 = i1 - 1;
        const Key<T>& k0 = keys_[i0];
        const Key<T>& k1 = keys_[i1];
        if (interpolation_ == KeyInterpolation::Step)
            return k0.value;
        // Differences in 64 bits: a time far outside the keys must not overflow.
        float span = float(std::int64_t(k1.time) - k0.time);
        float u = float(std::int64_t(t) - k0.time) / span;
        if (interpolation_ == KeyInterpolation::Linear)
            return BlendValues(k0.value, k1.value, u);
        T m0 = ScaleTangent(TangentPerTick(i0), span);
        T m1 = ScaleTangent(TangentPerTick(i1), span);
        return HermiteValues(k0.value, m0, k1.value, m1, u);
    }

    bool operator==(const KeyTrack&) const = default;

private:
    // Catmull-Rom tangent at key i, per tick.
    T TangentPerTick(std::size_t i) const {
        std::size_t a = i == 0 ? i : i - 1;
        std::size_t b = i + 1 < keys_.size() ? i + 1 : i;
        if (a == b)
            return ScaleDifference(keys_[a].value, keys_[b].value, 0.0f);
        return ScaleDifference(keys_[a].value, keys_[b].value,
                               1.0f / float(std::int64_t(keys_[b].time) - keys_[a].time));
    }
    static T ScaleTangent(const T& v, float s) {
        if constexpr (std::is_same_v<T, Quat>)
            return v;
        else
            return v * s;
    }

    T constant_{};
    std::vector<Key<T>> keys_;
    KeyInterpolation interpolation_ = KeyInterpolation::Linear;
};
