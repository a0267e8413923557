/*
 * Keeps a scene, a camera and a selection, and caches the picture drawn from them. Handlers change
 * one of these, set dirty and call update(); the later paint event goes through Render, which
 * draws again only when dirty is set or the size differs. Press, move and release share pressedAt,
 * lastAt and dragged to tell a click from a drag. A click only emits nodePicked: the selection
 * changes when SetSelection is called.
 */
#include "host/gui/qt/qt_viewport_widget.h"

#include "host/gui/viewport_picking.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {
constexpr int kClickSlack = 3; // pixels a click may move and still pick
}

QtViewportWidget::QtViewportWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("viewport"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    // paintEvent covers the whole widget with the picture, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QtViewportWidget::SetScene(ViewportScene scene) {
    view = std::move(scene);
    // The flags are indexed like view.nodes, so a new scene needs them rebuilt from the remembered
    // node pointers.
    SetSelection(selectedNodes);
}

void QtViewportWidget::SetSelection(const std::vector<INode*>& nodes) {
    selectedNodes = nodes;
    selected.assign(view.nodes.size(), false);
    for (INode* node : nodes) {
        int index = view.IndexOf(node);
        // A node the scene does not hold gets no flag but stays in selectedNodes, so a later scene
        // that has it shows it selected.
        if (index >= 0)
            selected[std::size_t(index)] = true;
    }
    dirty = true;
    update();
}

void QtViewportWidget::FrameSelected() {
    Box3 box = view.BoundsOf(selectedNodes);
    camera.Frame(box.IsEmpty() ? view.bounds : box);
    dirty = true;
    update();
}

void QtViewportWidget::FrameAll() {
    camera.Frame(view.bounds);
    dirty = true;
    update();
}

void QtViewportWidget::Render() {
    int w = std::max(width(), 1), h = std::max(height(), 1);
    if (image.width != w || image.height != h) {
        image.Resize(w, h);
        dirty = true;
    }
    if (!dirty)
        return;
    RenderViewport(view, camera, selected, image);
    dirty = false;
}

QImage QtViewportWidget::Picture() {
    Render();
    // The inner QImage only borrows image.pixels; the copy keeps the result valid after the next
    // resize or render.
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  image.width * 4, QImage::Format_RGB32)
        .copy();
}

void QtViewportWidget::paintEvent(QPaintEvent*) {
    Render();
    QImage frame(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                 image.width * 4, QImage::Format_RGB32);
    QPainter painter(this);
    painter.drawImage(0, 0, frame);
    painter.setPen(QColor(200, 200, 200));
    painter.drawText(8, 16, QStringLiteral("Perspective"));
}

void QtViewportWidget::mousePressEvent(QMouseEvent* event) {
    pressedAt = lastAt = event->position().toPoint();
    dragged = false;
}

void QtViewportWidget::mouseMoveEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    QPoint delta = at - lastAt;
    // Updated even within the slack, so the camera does not jump when a drag begins.
    lastAt = at;
    // A move of (2, 1) counts 3 and is still a click; (2, 2) counts 4 and is a drag until the next
    // press, even if the mouse returns.
    if ((at - pressedAt).manhattanLength() > kClickSlack)
        dragged = true;
    if (!dragged)
        return;
    bool pan = (event->buttons() & Qt::MiddleButton) ||
               ((event->buttons() & Qt::LeftButton) && (event->modifiers() & Qt::ShiftModifier));
    if (pan)
        camera.Pan(float(delta.x()), float(delta.y()), height());
    else if (event->buttons() & Qt::LeftButton)
        camera.Orbit(float(delta.x()), float(delta.y()));
    else
        return;
    dirty = true;
    update();
}

void QtViewportWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragged)
        return;
    QPointF at = event->position();
    INode* node = PickNode(view, camera, width(), height(), float(at.x()), float(at.y()));
    emit nodePicked(node, event->modifiers() & Qt::ControlModifier);
}

void QtViewportWidget::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel, so a notch is one zoom step.
    camera.Zoom(float(event->angleDelta().y()) / 120.0f);
    dirty = true;
    update();
}

void QtViewportWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F)
        FrameSelected();
    else if (event->key() == Qt::Key_A && event->modifiers() == Qt::NoModifier)
        FrameAll();
    else
        QWidget::keyPressEvent(event);
}
