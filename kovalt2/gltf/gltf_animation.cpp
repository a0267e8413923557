// Animations of the glTF conversion: every track group's curves sampled at the animation's
// time step into translation, rotation and scale channels of the bones' nodes, with the
// constant motion that the exporter took out of the root put back.
#include "kovalt2/gltf/gltf_convert.h"
#include "kovalt2/lib/kovalt2_curve.h"

#include <array>
#include <cmath>
#include <cstring>

namespace kv2 {

namespace {

using kovalt2::track_group;
using quat = std::array<double, 4>; // x, y, z, w
using vec3 = std::array<double, 3>;

// The Hamilton product: as a rotation, the result applies b first and a second, so swapping the
// arguments changes the motion.
quat Multiply(const quat& a, const quat& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Computes q v q* with v as a quaternion of w = 0. The conjugate stands in for the inverse, so q
// must have unit length; any other length would also scale v.
vec3 Rotate(const quat& q, const vec3& v) {
    quat p = Multiply(Multiply(q, {v[0], v[1], v[2], 0}), {-q[0], -q[1], -q[2], q[3]});
    return {p[0], p[1], p[2]};
}

// The test is written as !(length > 0) so that a NaN fails it as well as zero. Those and an
// infinite length give the identity rotation instead of spreading NaN through the samples.
quat Normalised(quat q) {
    double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(length > 0) || !std::isfinite(length)) {
        return {0, 0, 0, 1};
    }
    for (double& x : q) {
        x /= length;
    }
    return q;
}

// A rigid placement: p' = Rotation p + Position.
struct placement {
    quat Rotation = {0, 0, 0, 1};
    vec3 Position = {0, 0, 0};
};

// The placement that applies inner first and outer second: Ro (Ri p + ti) + to. The inner position
// is therefore turned by the outer rotation before the outer position is added.
placement Then(const placement& outer, const placement& inner) {
    vec3 moved = Rotate(outer.Rotation, inner.Position);
    return {
        Multiply(outer.Rotation, inner.Rotation),
        {moved[0] + outer.Position[0], moved[1] + outer.Position[1], moved[2] + outer.Position[2]}};
}

// Solves p' = R p + t for p, which gives R* p' - R* t. This holds for a unit rotation, which
// PlacementOf ensures by normalising.
placement Inverse(const placement& p) {
    quat conjugate = {-p.Rotation[0], -p.Rotation[1], -p.Rotation[2], p.Rotation[3]};
    vec3 back = Rotate(conjugate, p.Position);
    return {conjugate, {-back[0], -back[1], -back[2]}};
}

// Bit 1 of Flags marks a position and bit 2 an orientation; a part whose bit is clear stays at
// identity, whatever its fields hold. Scale and shear are not carried over, as a placement is
// rigid.
placement PlacementOf(const kovalt2::transform& t) {
    placement p;
    if (t.Flags & 1) {
        p.Position = {t.Position[0], t.Position[1], t.Position[2]};
    }
    if (t.Flags & 2) {
        p.Rotation =
            Normalised({t.Orientation[0], t.Orientation[1], t.Orientation[2], t.Orientation[3]});
    }
    return p;
}

// An exact comparison without tolerance: a placement that differs from identity by rounding alone
// still counts as one to apply.
bool IsIdentity(const placement& p) {
    return p.Position == vec3{0, 0, 0} && p.Rotation == quat{0, 0, 0, 1};
}

// The motion that constant motion extraction removed from the root, at time s: the loop's
// offset and rotation, or the straight translation spread over the animation.
placement ConstantMotion(const track_group& group, double s, double duration) {
    placement motion;
    if (const kovalt2::periodic_loop* loop = group.PeriodicLoop) {
        // A screw motion around Axis: at s = 0 the angle is 0 and cos - 1 is 0, so the motion
        // starts at identity. With dAngle = pi/2 and s = 1, the offset is dZ along Axis, minus
        // Radius along BasisX, plus Radius along BasisY.
        double angle = loop->dAngle * s;
        for (int i = 0; i < 3; ++i) {
            motion.Position[size_t(i)] = loop->dZ * s * loop->Axis[i] +
                                         loop->Radius * (std::cos(angle) - 1) * loop->BasisX[i] +
                                         loop->Radius * std::sin(angle) * loop->BasisY[i];
        }
        // A quaternion holds the sine and cosine of half the angle, so the turn matches the angle
        // used for the offset above.
        double half = std::sin(angle / 2);
        motion.Rotation = Normalised({half * loop->Axis[0], half * loop->Axis[1],
                                      half * loop->Axis[2], std::cos(angle / 2)});
    } else if (duration > 0) {
        for (int i = 0; i < 3; ++i) {
            // Linear in time: a LoopTranslation of 4 over a duration of 2 gives 1 at s = 0.5. The
            // duration test above keeps this from dividing by zero.
            motion.Position[size_t(i)] = group.LoopTranslation[i] * s / duration;
        }
    }
    return motion;
}

// Flat arrays in time order, with 3, 4 and 3 floats for each sample, the layout AddChannel hands
// on as accessors. Scaled tells whether the scale values deserve a channel.
struct sampled_track {
    std::vector<float> Translation, Rotation, Scale;
    bool Scaled = false;
};

// An absent curve is marked as identity without a word; one that fails to decode is marked the
// same way but leaves a warning, so one bad curve does not stop the animation.
bool Decode(gltf_conversion& c, const kovalt2::curve2& curve, float timeStep,
            const std::string& what, kovalt2::decoded_curve* out) {
    if (!curve.CurveData.Type || !curve.CurveData.Object) {
        out->Identity = true;
        return true;
    }
    std::string error;
    if (!kovalt2::DecodeCurve(curve, timeStep, out, &error)) {
        c.Warn(what + ": " + error + "; its rest value is kept");
        out->Identity = true;
    }
    return true;
}

// An identity curve with a negative Format is answered from the caller's default values without
// calling EvaluateCurve. Both identity and out must have room for dimension floats.
void Evaluate(const kovalt2::decoded_curve& curve, float time, bool quaternion,
              const float* identity, int dimension, float* out) {
    if (curve.Identity && curve.Format < 0) {
        std::memcpy(out, identity, sizeof(float) * size_t(dimension));
        return;
    }
    kovalt2::EvaluateCurve(curve, time, quaternion, identity, dimension, out);
}

// Samples one bone's track; the root of a model gets its placement and constant motion back.
sampled_track SampleTrack(gltf_conversion& c, const kovalt2::animation& animation,
                          const track_group& group, const kovalt2::transform_track& track,
                          const std::vector<float>& times, const placement* rootPlacement) {
    std::string what = std::string("track ") + (track.Name ? track.Name : "");
    kovalt2::decoded_curve position, orientation, scaleShear;
    Decode(c, track.PositionCurve, animation.TimeStep, what, &position);
    Decode(c, track.OrientationCurve, animation.TimeStep, what, &orientation);
    Decode(c, track.ScaleShearCurve, animation.TimeStep, what, &scaleShear);
    static const float kZero[3] = {0, 0, 0}, kUnit[4] = {0, 0, 0, 1},
                       kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    sampled_track out;
    out.Scaled = !scaleShear.Identity;
    quat previous = {0, 0, 0, 1};
    for (float t : times) {
        float p[3], q[4], s[9];
        Evaluate(position, t, false, kZero, 3, p);
        Evaluate(orientation, t, true, kUnit, 4, q);
        Evaluate(scaleShear, t, false, kIdentity, 9, s);
        // The evaluated quaternion is brought to unit length here because Rotate and Inverse rely
        // on it.
        placement local{Normalised({q[0], q[1], q[2], q[3]}), {p[0], p[1], p[2]}};
        if (rootPlacement) {
            bool accumulates = (group.AccumulationFlags & 1) != 0;
            placement motion =
                accumulates ? ConstantMotion(group, t, animation.Duration) : placement{};
            // Read from the right: the bone's own pose, then the extracted motion, then the root
            // placement. All of it happens in the file's axes, before Conjugate changes to glTF's,
            // and the scale stays out of it because placements are rigid.
            local = Then(*rootPlacement, Then(motion, local));
        }
        double scale[9];
        std::copy(s, s + 9, scale);
        node_transform converted =
            c.Axes.Conjugate(local.Position.data(), local.Rotation.data(), scale);
        quat r = converted.Rotation;
        // q and -q are the same rotation, but interpolating between opposite signs would take the
        // long way round. After (0, 0, 0, 1), a sample of (0, 0, 0.1, -0.99) has a negative dot
        // product and is stored as (0, 0, -0.1, 0.99).
        if (r[0] * previous[0] + r[1] * previous[1] + r[2] * previous[2] + r[3] * previous[3] < 0) {
            r = {-r[0], -r[1], -r[2], -r[3]};
        }
        previous = r;
        out.Translation.insert(out.Translation.end(), converted.Translation.begin(),
                               converted.Translation.end());
        out.Rotation.insert(out.Rotation.end(), r.begin(), r.end());
        out.Scale.insert(out.Scale.end(), converted.Scale.begin(), converted.Scale.end());
    }
    return out;
}

// The channel refers to its sampler by index within the same animation, so the sampler is pushed
// first. The values must hold as many samples as the shared input accessor has times.
void AddChannel(gltf_conversion& c, tinygltf::Animation& out, int input,
                const std::vector<float>& values, int components, int node, const char* path) {
    tinygltf::AnimationSampler sampler;
    sampler.input = input;
    sampler.output = c.Document.AddFloats(values, components, false);
    sampler.interpolation = "LINEAR";
    out.samplers.push_back(sampler);
    tinygltf::AnimationChannel channel;
    channel.sampler = int(out.samplers.size() - 1);
    channel.target_node = node;
    channel.target_path = path;
    out.channels.push_back(channel);
}

// Searches the converted models alone, so a model left out by the options is not found. A null
// name matches nothing, and of two equal names the first wins. The pointer goes into c.Models and
// is valid until that vector grows.
const converted_model* ModelNamed(const gltf_conversion& c, const char* name) {
    for (const converted_model& model : c.Models) {
        if (name && model.Model->Name && std::strcmp(name, model.Model->Name) == 0) {
            return &model;
        }
    }
    return nullptr;
}

// Sample times: every time step from 0, the last one at the duration.
std::vector<float> SampleTimes(const kovalt2::animation& animation) {
    std::vector<float> times = {0.0f};
    if (animation.TimeStep > 0 && animation.Duration > 0) {
        // Rounds up so that a partial last step gets its sample: duration 1 and step 0.3 give 0,
        // 0.3, 0.6, 0.9 and 1. Subtracting 1e-4 keeps a quotient such as 10.00001 at 10 steps
        // instead of adding a near-duplicate at the end.
        double steps = std::ceil(animation.Duration / animation.TimeStep - 1e-4);
        // The limit of a million steps bounds memory when a tiny time step meets a long duration.
        // k is a double, so a huge step count does not overflow an int.
        for (double k = 1; k <= steps && k <= 1e6; ++k) {
            times.push_back(float(std::min(double(animation.Duration), k * animation.TimeStep)));
        }
    }
    return times;
}

void ConvertTrackGroup(gltf_conversion& c, const kovalt2::animation& animation,
                       const track_group& group, int input, const std::vector<float>& times,
                       tinygltf::Animation& out) {
    const converted_model* model = ModelNamed(c, group.Name);
    if (!model) {
        // When a single model was asked for, groups of the other models are expected to find no
        // match, so the warning is kept for runs that convert them all.
        if (c.Options.Model < 0) {
            c.Warn(std::string("track group ") + (group.Name ? group.Name : "") +
                   " names no model of the file; left out");
        }
        return;
    }
    const kovalt2::skeleton* skeleton = model->Model->Skeleton;
    if (!skeleton) {
        return;
    }
    // The model's node already carries the model's placement, and root bones hang below it. The
    // inverse cancels that part: with the model at x = 5 and the group at x = 8, the root gets the
    // remaining 3.
    placement rootPlacement = Then(Inverse(PlacementOf(model->Model->InitialPlacement)),
                                   PlacementOf(group.InitialPlacement));
    for (int i = 0; i < group.TransformTrackCount && group.TransformTracks; ++i) {
        const kovalt2::transform_track& track = group.TransformTracks[i];
        int bone = FindBone(*skeleton, track.Name);
        if (bone < 0) {
            c.Warn(std::string("track ") + (track.Name ? track.Name : "") +
                   " names no bone of model " + (group.Name ? group.Name : ""));
            continue;
        }
        // Bones with a parent inherit the placement and motion through the hierarchy; giving it to
        // them as well would apply it twice.
        bool root = skeleton->Bones[bone].ParentIndex < 0;
        bool placed = root && ((group.AccumulationFlags & 1) || !IsIdentity(rootPlacement));
        sampled_track sampled =
            SampleTrack(c, animation, group, track, times, placed ? &rootPlacement : nullptr);
        int node = model->BoneNodes[size_t(bone)];
        AddChannel(c, out, input, sampled.Translation, 3, node, "translation");
        AddChannel(c, out, input, sampled.Rotation, 4, node, "rotation");
        if (sampled.Scaled) {
            AddChannel(c, out, input, sampled.Scale, 3, node, "scale");
        }
    }
}

} // namespace

// Needs c.Models as ConvertSkeletons fills it, since the channels target the node indices stored
// there. An Animation option of -2 converts none, an index from 0 up converts that one, and
// another negative value converts them all.
void ConvertAnimations(gltf_conversion& c) {
    const kovalt2::file_info& info = c.Info;
    for (int a = 0; a < info.AnimationCount && info.Animations && c.Options.Animation != -2; ++a) {
        const kovalt2::animation* animation = info.Animations[a];
        if (!animation || (c.Options.Animation >= 0 && c.Options.Animation != a)) {
            continue;
        }
        tinygltf::Animation out;
        out.name = animation->Name ? animation->Name : "animation " + std::to_string(a);
        std::vector<float> times = SampleTimes(*animation);
        // One accessor of times serves every channel of the animation, across all its track
        // groups.
        int input = c.Document.AddFloats(times, 1, true);
        for (int g = 0; g < animation->TrackGroupCount && animation->TrackGroups; ++g) {
            if (const track_group* group = animation->TrackGroups[g]) {
                ConvertTrackGroup(c, *animation, *group, input, times, out);
            }
        }
        // glTF requires an animation to have at least one channel, so an empty one is dropped with
        // a warning.
        if (out.channels.empty()) {
            c.Warn("animation " + out.name + " moves no bone of the converted models; left out");
            continue;
        }
        c.Document.Model().animations.push_back(std::move(out));
    }
}

} // namespace kv2
