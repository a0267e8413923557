/*
 * Turns motion capture files into per-bone sample arrays, fits those arrays with B-spline curves
 * and measures how far the fitted motion strays from the samples. LoadMotionClip reads the
 * animation through Assimp, FitClip runs FitOne on the three tracks of each bone, and the two
 * error functions rebuild matrices from samples and curves and compare points placed by both.
 * Matrices are column-major with the translation in elements 12 to 14, and a bone's world matrix
 * is parent world * Prefix * local. The fitted bones must come from the same clip, because both
 * vectors share one bone index.
 */
#include "motion_clip.h"

#include "kovalt_max7/rt/kovalt_bspline.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace kovalt_test {

namespace {

using kovalt::CurveFormatType;

// Column-major 4x4 helpers.
void Identity(float* m) {
    for (int i = 0; i < 16; ++i) {
        // The diagonal lies at indices 0, 5, 10 and 15, the multiples of five.
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

void Multiply(const float* a, const float* b, float* out) {
    // The product a * b is built in a local array and copied at the end, so out may be the same
    // array as a or b.
    float r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = sum;
        }
    }
    std::copy(r, r + 16, out);
}

void FromAssimp(const aiMatrix4x4& m, float* out) {
    const float rows[4][4] = {{m.a1, m.a2, m.a3, m.a4},
                              {m.b1, m.b2, m.b3, m.b4},
                              {m.c1, m.c2, m.c3, m.c4},
                              {m.d1, m.d2, m.d3, m.d4}};
    for (int row = 0; row < 4; ++row) {
        for (int c = 0; c < 4; ++c) {
            // Assimp names elements by row letter and column digit, so this transposes the
            // storage: a4, b4 and c4, the translation, land in out[12], out[13] and out[14].
            out[c * 4 + row] = rows[row][c];
        }
    }
}

// Local transform from a position, quaternion (x, y, z, w) and 3x3 scale/shear (row by row):
// M = T * R * S.
void Compose(const float* p, const float* q, const float* s, float* out) {
    // The formula expects a unit quaternion and does not normalise it; any other length would add
    // scaling. For example (0, 0, 0.7071, 0.7071) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1),
    // a quarter turn about z.
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    // Sets the bottom row to 0, 0, 0, 1, which the loops below leave untouched.
    Identity(out);
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) {
                sum += r[row][k] * s[k * 3 + c];
            }
            out[c * 4 + row] = sum;
        }
        out[12 + row] = p[row];
    }
}

// Index of the last key at or before the time, without interpolation. Keys must be in ascending
// order; a time before the first key gives 0 and one past the end gives the last key. The 1e-6
// absorbs rounding in computed times, so 1.9999999 still selects a key at 2.
template <typename Key> int KeyIndexFor(const Key* keys, int count, double time) {
    int index = 0;
    while (index + 1 < count && keys[index + 1].mTime <= time + 1e-6) {
        ++index;
    }
    return index;
}

float UnitsPerCentimetreFor(const std::string& path) {
    // The CMU captures measure in units of 1/0.45 inch (5.644 cm); the boxing capture in cm.
    const std::string name = std::filesystem::path(path).filename().string();
    // Tests whether the bare file name, without its folders, starts with "01_". One centimetre is
    // then about 0.177 file units; a capture under any other name counts as centimetres.
    return name.rfind("01_", 0) == 0 ? 1.0f / 5.644f : 1.0f;
}

// What differs between the position, orientation and scale fits. Identity is a borrowed pointer to
// Dimension floats, and Tolerance is in the track's own measure: a distance for plain vectors, 1 -
// cos(half angle) for quaternions.
struct fit_request {
    int Dimension;
    int Degree;
    int Flags;
    float Tolerance;
    const float* Identity;
    std::vector<const kovalt::kovalt_member_definition*> Formats;
    int ConstantFormat;
};

// Fits one track, given as SampleCount * Dimension floats, then packs the chosen format, knots and
// controls into an evaluable curve. The solver is only borrowed, so one can serve every track.
fitted_curve FitOne(kovalt::bspline_solver* solver, const motion_clip& clip,
                    const std::vector<float>& samples, const fit_request& request) {
    // The 3 and the sample count are the same pair FitClip creates the solver with; keep the two
    // calls in step.
    const int capacity = kovalt::BSplineMaximumKnotCount(3, clip.SampleCount);
    std::vector<float> knots(capacity), controls(capacity * request.Dimension);
    std::vector<float> spareKnots(capacity), spareControls(capacity * request.Dimension);
    kovalt::fit_track_input in{};
    // N samples span N - 1 gaps: 600 samples at 1/120 s last 599/120 s, about 4.99 s.
    in.TrackDuration = clip.SampleSpacing * (clip.SampleCount - 1);
    in.Solver = solver;
    in.SampleSpacing = clip.SampleSpacing;
    in.SampleCount = clip.SampleCount;
    in.Samples = samples.data();
    in.Flags = request.Flags;
    in.Tolerance = request.Tolerance;
    in.JumpTolerance = 10.0f;
    in.CreaseTolerance = 10.0f;
    in.Reduce = true;
    in.IdentityValue = request.Identity;
    in.Dimension = request.Dimension;
    in.Degree = request.Degree;
    in.CandidateFormats = request.Formats.data();
    in.CandidateFormatCount = static_cast<int>(request.Formats.size());
    in.ConstantFormat = CurveFormatType(request.ConstantFormat);
    in.IdentityFormat = CurveFormatType(kovalt::CurveFormatDaIdentity);
    in.SpareKnots = spareKnots.data();
    in.SpareControls = spareControls.data();
    kovalt::fit_track_output out{};
    // FitTrack writes into these caller-owned arrays, so they must be set before the call;
    // KnotCount afterwards tells how much of them is filled.
    out.Knots = knots.data();
    out.Controls = controls.data();
    kovalt::FitTrack(in, &out);

    fitted_curve fitted;
    fitted.Format = kovalt::CurveFormatIndexOf(out.Format);
    fitted.Degree = out.Degree;
    fitted.Knots.assign(knots.begin(), knots.begin() + out.KnotCount);
    // There is one control of Dimension floats per knot, so 10 knots of an orientation track keep
    // 40 floats.
    fitted.Controls.assign(controls.begin(), controls.begin() + out.KnotCount * request.Dimension);
    kovalt::curve_builder builder;
    kovalt::CurveBuilderInit(&builder, out.Format, out.Degree, request.Dimension, out.KnotCount);
    // With no knots the vectors are empty and their data() need not be null, so null is passed
    // explicitly.
    kovalt::CurveBuilderSetKnots(&builder, fitted.Knots.empty() ? nullptr : fitted.Knots.data());
    kovalt::CurveBuilderSetControls(&builder,
                                    fitted.Controls.empty() ? nullptr : fitted.Controls.data());
    fitted.Size = kovalt::CurveBuilderResultSize(&builder);
    // Size is in bytes and Memory in 8-byte words. Dividing and adding one covers any remainder
    // and never gives an empty block: 20 bytes take 3 words, and 16 also take 3.
    fitted.Memory.resize(fitted.Size / 8 + 1);
    kovalt::CurveBuilderWrite(&builder, &fitted.Curve, fitted.Memory.data());
    return fitted;
}

// These defaults go to FitTrack as the identity value and to SampleCurve when the fit is
// evaluated, so both sides must use the same ones. The scale default is a 3x3 unit matrix.
const float ZeroPosition[3] = {0, 0, 0};
const float IdentityQuaternion[4] = {0, 0, 0, 1};
const float IdentityScale[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

} // namespace

float OrientationMeasure(float degrees) {
    // The dot product of two unit quaternions is the cosine of half the angle between them, hence
    // the division by two after converting to radians. Five degrees gives 1 - cos(2.5 degrees),
    // about 0.00095.
    return 1.0f - std::cos(degrees * 0.017453292f / 2.0f);
}

std::vector<std::string> MotionCaptureFiles() {
    std::vector<std::string> files;
    const std::filesystem::path folder = "/usr/share/assimp/models/BVH";
    std::error_code error;
    // With the error_code overload a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".bvh") {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

motion_clip LoadMotionClip(const std::string& path, int maximumSamples) {
    motion_clip clip;
    clip.Path = path;
    Assimp::Importer importer;
    // The importer owns the scene and frees it on return, so everything the clip keeps is copied
    // out. On failure the clip carries only its path.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || scene->mNumAnimations == 0) {
        return clip;
    }
    const aiAnimation* animation = scene->mAnimations[0];
    std::map<std::string, const aiNodeAnim*> channels;
    int keyCount = 0;
    for (unsigned c = 0; c < animation->mNumChannels; ++c) {
        const aiNodeAnim* channel = animation->mChannels[c];
        // Channels refer to nodes by name, which is how the walk below finds them.
        channels[channel->mNodeName.C_Str()] = channel;
        // The longest position or rotation track sets the length; a shorter one holds its last key
        // through KeyIndexFor.
        keyCount = std::max<int>(keyCount, channel->mNumRotationKeys);
        keyCount = std::max<int>(keyCount, channel->mNumPositionKeys);
    }
    // Assimp leaves the rate at 0 when the file gives none; one tick then counts as one second.
    const double ticksPerSecond = animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 1.0;
    // The first frame of these captures is a reference pose, not part of the motion.
    const int firstKey = 1;
    keyCount -= firstKey;
    // Zero or a negative limit keeps everything: 601 keys leave 600 samples after the reference
    // pose is dropped.
    clip.SampleCount = maximumSamples > 0 ? std::min(keyCount, maximumSamples) : keyCount;
    // Keys lie one frame apart.
    const aiNodeAnim* any = animation->mChannels[0];
    const double frameTicks =
        any->mNumRotationKeys > 1 ? any->mRotationKeys[1].mTime - any->mRotationKeys[0].mTime : 1.0;
    clip.SampleSpacing = static_cast<float>(frameTicks / ticksPerSecond);
    clip.UnitsPerCentimetre = UnitsPerCentimetreFor(path);

    // Depth-first walk: animated nodes become bones; unanimated ones fold into a prefix.
    struct pending {
        const aiNode* Node;
        // Index in clip.Bones of the nearest animated ancestor, or -1. Prefix gathers the static
        // transforms met since that ancestor.
        int ParentBone;
        float Prefix[16];
    };
    std::vector<pending> stack;
    pending root{scene->mRootNode, -1, {}};
    Identity(root.Prefix);
    stack.push_back(root);
    while (!stack.empty()) {
        pending current = stack.back();
        stack.pop_back();
        const auto found = channels.find(current.Node->mName.C_Str());
        int parentForChildren = current.ParentBone;
        float childPrefix[16];
        if (found == channels.end()) {
            float local[16];
            FromAssimp(current.Node->mTransformation, local);
            // The parent's transform goes on the left, so two static nodes A then B below a bone
            // give Prefix = A * B. The parent bone index passes through unchanged.
            Multiply(current.Prefix, local, childPrefix);
        } else {
            motion_bone bone;
            bone.Name = current.Node->mName.C_Str();
            bone.Parent = current.ParentBone;
            std::copy(current.Prefix, current.Prefix + 16, bone.Prefix);
            const aiNodeAnim* channel = found->second;
            for (int s = 0; s < clip.SampleCount; ++s) {
                // Sample 0 reads one frame after the first key, skipping the reference pose. All
                // channels share the clock of the first one, and multiplying avoids the drift of a
                // running sum.
                const double time = any->mRotationKeys[0].mTime + (s + firstKey) * frameTicks;
                // Transforming the origin yields the node's static translation, used when the
                // channel has no position keys.
                aiVector3D p = current.Node->mTransformation * aiVector3D(0, 0, 0);
                if (channel->mNumPositionKeys > 0) {
                    p = channel
                            ->mPositionKeys[KeyIndexFor(channel->mPositionKeys,
                                                        channel->mNumPositionKeys, time)]
                            .mValue;
                }
                aiQuaternion q;
                if (channel->mNumRotationKeys > 0) {
                    q = channel
                            ->mRotationKeys[KeyIndexFor(channel->mRotationKeys,
                                                        channel->mNumRotationKeys, time)]
                            .mValue;
                }
                aiVector3D scale(1, 1, 1);
                if (channel->mNumScalingKeys > 0) {
                    scale = channel
                                ->mScalingKeys[KeyIndexFor(channel->mScalingKeys,
                                                           channel->mNumScalingKeys, time)]
                                .mValue;
                }
                float quaternion[4] = {q.x, q.y, q.z, q.w};
                if (s > 0) {
                    const float* previous = &bone.Orientations[(s - 1) * 4];
                    float dot = 0.0f;
                    for (int c = 0; c < 4; ++c) {
                        dot += previous[c] * quaternion[c];
                    }
                    // q and -q are the same rotation, but a curve fitted through a sign change
                    // would swing through zero. Each sample is compared with the one already
                    // stored, so the chosen sign carries along: after (0, 0, 0, 1), the sample (0,
                    // 0, -0.1, -0.995) has a negative dot product and is stored as (0, 0, 0.1,
                    // 0.995).
                    if (dot < 0.0f) {
                        for (float& v : quaternion) {
                            v = -v;
                        }
                    }
                }
                bone.Positions.insert(bone.Positions.end(), {p.x, p.y, p.z});
                bone.Orientations.insert(bone.Orientations.end(), quaternion, quaternion + 4);
                // Assimp keys hold three scale factors, so they fill the diagonal and the shear
                // terms stay zero.
                bone.Scales.insert(bone.Scales.end(),
                                   {scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z});
            }
            // Taken before the push, the size is the index this bone is about to get. Storing the
            // bone before its children are visited keeps parents ahead of children, which
            // LargestPointError relies on.
            parentForChildren = static_cast<int>(clip.Bones.size());
            clip.Bones.push_back(std::move(bone));
            // This bone's own matrix now carries everything above it, so its children start a
            // fresh prefix.
            Identity(childPrefix);
        }
        // Children are pushed in reverse so that the stack pops them in file order. The test comes
        // before the decrement, so the unsigned counter ends the loop correctly at zero children.
        for (unsigned c = current.Node->mNumChildren; c-- > 0;) {
            pending child{current.Node->mChildren[c], parentForChildren, {}};
            std::copy(childPrefix, childPrefix + 16, child.Prefix);
            stack.push_back(child);
        }
    }
    return clip;
}

std::vector<fitted_bone> FitClip(const motion_clip& clip, const fit_tolerances& tolerances) {
    using namespace kovalt;
    // One solver serves all tracks, so it is sized for the widest, the nine floats of scale and
    // shear. It must be freed after the last fit.
    bspline_solver* solver = CreateBSplineSolver(3, clip.SampleCount, 9);
    const int base = FitStartKnots | FitMatchEndPoints;
    // The initialisers follow the field order of fit_request; several neighbouring fields are
    // plain ints, so a swap would still compile.
    const fit_request position{3,
                               2,
                               base,
                               tolerances.Position,
                               ZeroPosition,
                               {CurveFormatType(CurveFormatDaK32fC32f),
                                CurveFormatType(CurveFormatD3K16uC16u),
                                CurveFormatType(CurveFormatD3K8uC8u)},
                               CurveFormatD3Constant32f};
    const fit_request orientation{4,
                                  2,
                                  base | FitQuaternion,
                                  OrientationMeasure(tolerances.OrientationDegrees),
                                  IdentityQuaternion,
                                  {CurveFormatType(CurveFormatDaK32fC32f),
                                   CurveFormatType(CurveFormatD4nK16uC15u),
                                   CurveFormatType(CurveFormatD4nK8uC7u)},
                                  CurveFormatD4Constant32f};
    const fit_request scale{9,
                            1,
                            base,
                            tolerances.ScaleShear,
                            IdentityScale,
                            {CurveFormatType(CurveFormatDaK32fC32f),
                             CurveFormatType(CurveFormatDaK16uC16u),
                             CurveFormatType(CurveFormatDaK8uC8u)},
                            CurveFormatDaConstant32f};
    std::vector<fitted_bone> fitted;
    for (const auto& bone : clip.Bones) {
        fitted_bone result;
        result.Position = FitOne(solver, clip, bone.Positions, position);
        result.Orientation = FitOne(solver, clip, bone.Orientations, orientation);
        result.ScaleShear = FitOne(solver, clip, bone.Scales, scale);
        // Moving keeps each Memory buffer at the address CurveBuilderWrite was given, whereas a
        // copy would allocate new ones.
        fitted.push_back(std::move(result));
    }
    FreeBSplineSolver(solver);
    return fitted;
}

namespace {

// Compares three points, each at the given reach along one axis of the two frames, and returns the
// largest gap. All three axes are needed because a turn about one leaves its own point still: one
// degree about z at reach 3 moves the x and y points by about 0.052 and the z point not at all.
float PointDistance(const float* a, const float* f, float reach) {
    float largest = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        float distance = 0.0f;
        for (int row = 0; row < 3; ++row) {
            const float pa = a[12 + row] + reach * a[axis * 4 + row];
            const float pf = f[12 + row] + reach * f[axis * 4 + row];
            distance += (pa - pf) * (pa - pf);
        }
        largest = std::max(largest, std::sqrt(distance));
    }
    return largest;
}

// Evaluates the three curves at a time in seconds and composes them as Compose does for the
// samples. Only the orientation curve is sampled as a quaternion.
void FittedLocal(const fitted_bone& fitted, float time, float* local) {
    float p[3], q[4], m[9];
    kovalt::SampleCurve(3, false, false, false, fitted.Position.Curve, 0, -1, time, p,
                        ZeroPosition);
    kovalt::SampleCurve(4, true, false, false, fitted.Orientation.Curve, 0, -1, time, q,
                        IdentityQuaternion);
    kovalt::SampleCurve(9, false, false, false, fitted.ScaleShear.Curve, 0, -1, time, m,
                        IdentityScale);
    Compose(p, q, m, local);
}

} // namespace

float LargestLocalPointError(const motion_clip& clip, const std::vector<fitted_bone>& fitted) {
    // Three centimetres in file units, about 0.53 for a capture with 5.644 cm units. The result is
    // divided back into centimetres at the end.
    const float reach = 3.0f * clip.UnitsPerCentimetre;
    float largest = 0.0f;
    for (size_t b = 0; b < clip.Bones.size(); ++b) {
        const motion_bone& bone = clip.Bones[b];
        for (int s = 0; s < clip.SampleCount; ++s) {
            float local[16], fittedLocal[16];
            // The sample arrays are flat, with strides of 3, 4 and 9 floats.
            Compose(&bone.Positions[s * 3], &bone.Orientations[s * 4], &bone.Scales[s * 9], local);
            FittedLocal(fitted[b], s * clip.SampleSpacing, fittedLocal);
            largest = std::max(largest, PointDistance(local, fittedLocal, reach));
        }
    }
    return largest / clip.UnitsPerCentimetre;
}

// Each motion is chained through its own parents, so a fitting error near the root carries on into
// every bone below it, unlike in LargestLocalPointError.
float LargestPointError(const motion_clip& clip, const std::vector<fitted_bone>& fitted) {
    const size_t boneCount = clip.Bones.size();
    std::vector<float> originalWorld(boneCount * 16), fittedWorld(boneCount * 16);
    const float reach = 3.0f * clip.UnitsPerCentimetre;
    float largest = 0.0f;
    for (int s = 0; s < clip.SampleCount; ++s) {
        const float time = s * clip.SampleSpacing;
        // The world arrays are reused for each sample. Going through the bones in stored order
        // means a parent's entry already belongs to this sample; with a child first it would still
        // hold the previous one.
        for (size_t b = 0; b < boneCount; ++b) {
            const motion_bone& bone = clip.Bones[b];
            float local[16], fittedLocal[16];
            Compose(&bone.Positions[s * 3], &bone.Orientations[s * 4], &bone.Scales[s * 9], local);
            FittedLocal(fitted[b], time, fittedLocal);
            float parentOriginal[16] = {}, parentFitted[16] = {};
            if (bone.Parent >= 0) {
                // The same static prefix is applied to both sides, so it adds no difference of its
                // own. A root bone has only its prefix above it.
                Multiply(&originalWorld[bone.Parent * 16], bone.Prefix, parentOriginal);
                Multiply(&fittedWorld[bone.Parent * 16], bone.Prefix, parentFitted);
            } else {
                std::copy(bone.Prefix, bone.Prefix + 16, parentOriginal);
                std::copy(bone.Prefix, bone.Prefix + 16, parentFitted);
            }
            Multiply(parentOriginal, local, &originalWorld[b * 16]);
            Multiply(parentFitted, fittedLocal, &fittedWorld[b * 16]);
            largest = std::max(largest,
                               PointDistance(&originalWorld[b * 16], &fittedWorld[b * 16], reach));
        }
    }
    return largest / clip.UnitsPerCentimetre;
}

} // namespace kovalt_test
