/*
 * Evaluates a node's three key tracks into one local matrix, and splits a matrix back into
 * constant track values.
 */
#include "host/sdk/controller.h"

#include <algorithm>

Control::Control() : Control(Class_ID(PRS_CONTROL_CLASS_ID, 0)) {}

Control::Control(Class_ID classID) : ReferenceTarget(CTRL_MATRIX3_CLASS_ID, classID) {}

Matrix3 Control::GetLocalTM(TimeValue t) const {
    return ComposeMatrix(position.Value(t), rotation.Value(t), scale.Value(t));
}

void Control::SetLocalTM(const Matrix3& local) {
    Point3 p, s;
    Quat q;
    DecomposeMatrix(local, p, q, s);
    position.SetConstant(p);
    rotation.SetConstant(q);
    scale.SetConstant(s);
}

bool Control::IsAnimated() const {
    return position.IsAnimated() || rotation.IsAnimated() || scale.IsAnimated();
}

Interval Control::KeyRange() const {
    bool any = false;
    Interval r;
    auto take = [&](bool animated, Interval i) {
        if (!animated)
            return;
        // The first animated track replaces the default interval, which would otherwise widen the
        // result; later ones extend it, so 10 to 20 and 15 to 40 give 10 to 40.
        if (!any)
            r = i;
        else
            r.Set(std::min(r.Start(), i.Start()), std::max(r.End(), i.End()));
        any = true;
    };
    take(position.IsAnimated(), position.Range());
    take(rotation.IsAnimated(), rotation.Range());
    take(scale.IsAnimated(), scale.Range());
    return r;
}
