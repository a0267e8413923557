// Transform controllers: keyframed position, rotation and scale of a node.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/geometry.h"
#include "host/sdk/key_track.h"

// A node's transform controller. Its local transform at time t is
// scale(t) * rotation(t) * translation(position(t)), relative to the parent node.
// The class identifier is the keyframed PRS class unless a scene says otherwise (scenes
// may carry nodes driven by other systems' controllers, which report their own class).
class Control : public ReferenceTarget {
public:
    Control();
    explicit Control(Class_ID classID);

    Matrix3 GetLocalTM(TimeValue t) const;
    // Sets constant (unanimated) values from a local transform without shear.
    void SetLocalTM(const Matrix3& local);
    void SetClassIdentity(Class_ID cid) { SetClassID(cid); }

    bool IsAnimated() const;
    // The time range covered by the keys of the three tracks (0, 0 without keys).
    Interval KeyRange() const;

    KeyTrack<Point3> position{Point3(0.0f, 0.0f, 0.0f)};
    KeyTrack<Quat> rotation{Quat()};
    KeyTrack<Point3> scale{Point3(1.0f, 1.0f, 1.0f)};
};
