// The viewport as a widget: it shows the software-rendered picture and turns the mouse into
// camera moves (left drag orbits, middle or shift-left drag pans, the wheel zooms) and picks
// (a left click picks, ctrl-click adds or removes).
#pragma once

#include "host/gui/viewport_camera.h"
#include "host/gui/viewport_renderer.h"
#include "host/gui/viewport_scene.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class INode;

class QtViewportWidget : public QWidget {
    Q_OBJECT

public:
    explicit QtViewportWidget(QWidget* parent = nullptr);

    void SetScene(ViewportScene scene);
    void SetSelection(const std::vector<INode*>& nodes);
    // Frames the selected nodes, or the whole scene when none is selected.
    void FrameSelected();
    void FrameAll();

    const ViewportScene& Scene() const { return view; }
    const ViewportCamera& Camera() const { return camera; }
    ViewportCamera& Camera() { return camera; }
    // The picture as drawn at the widget's current size.
    QImage Picture();

signals:
    void nodePicked(INode* node, bool toggle);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Render();

    ViewportScene view;
    ViewportCamera camera;
    ViewportImage image;
    std::vector<bool> selected;
    std::vector<INode*> selectedNodes;
    QPoint pressedAt, lastAt;
    bool dragged = false;
    bool dirty = true;
};
