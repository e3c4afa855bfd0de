#pragma once

#include <QPointer>
#include <QWidget>

#include "velmora_app_export.h"

namespace velmora {

// The frame every page is shown in: it holds one page and shows it unchanged, filling the frame
// and passing the page's size hints and limits through. Without a page it holds an empty box.
class VELMORA_APP_EXPORT TabletFrame : public QWidget {
    Q_OBJECT
public:
    explicit TabletFrame(QWidget *child = nullptr, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Takes the page; the previous one is deleted.
    void setChild(QWidget *child);

private:
    QPointer<QWidget> m_child;
};

} // namespace velmora
