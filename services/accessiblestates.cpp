#include "accessiblestates.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickItem>
#include <QWindow>

namespace {

const char kExpandable[] = "accessibleExpandable";
const char kExpanded[] = "accessibleExpanded";

// Set while Qt Quick's own object is made, so that this factory stays out of the way then.
thread_local bool makingInner = false;

// Everything asked of Qt Quick's own object, which this one keeps and deletes with itself.
class Forwarding : public QAccessibleInterface
{
  public:
    explicit Forwarding(QAccessibleInterface *inner)
        : m_inner(inner), m_object(inner->object()), m_innerId(QAccessible::uniqueId(inner))
    {
    }
    ~Forwarding() override
    {
        // At exit the cache deletes every object itself, the inner one perhaps first.
        if (QAccessible::accessibleInterface(m_innerId) == m_inner)
            QAccessible::deleteAccessibleInterface(m_innerId);
    }

    bool isValid() const override { return m_inner->isValid(); }
    // Asked by the cache as it deletes this, when the inner one may be gone already.
    QObject *object() const override { return m_object; }
    QWindow *window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        return m_inner->relations(match);
    }
    QAccessibleInterface *focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface *childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface *parent() const override { return m_inner->parent(); }
    QAccessibleInterface *child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_inner->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override { return m_inner->text(t); }
    void setText(QAccessible::Text t, const QString &text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QAccessible::State state() const override { return m_inner->state(); }
    QColor foregroundColor() const override { return m_inner->foregroundColor(); }
    QColor backgroundColor() const override { return m_inner->backgroundColor(); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return m_inner->interface_cast(type);
    }

  protected:
    QAccessibleInterface *m_inner;

  private:
    QPointer<QObject> m_object;
    QAccessible::Id m_innerId;
};

class StatefulItem : public Forwarding
{
  public:
    StatefulItem(QQuickItem *item, QAccessibleInterface *inner) : Forwarding(inner), m_item(item) {}

    bool isValid() const override { return m_item && Forwarding::isValid(); }

    QAccessible::State state() const override
    {
        QAccessible::State state = m_inner->state();
        if (!m_item)
            return state;
        if (!m_item->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        const QVariant expandable = m_item->property(kExpandable);
        if (expandable.isValid()) {
            state.expandable = expandable.toBool();
            state.expanded = state.expandable && m_item->property(kExpanded).toBool();
            state.collapsed = state.expandable && !state.expanded;
        }
        return state;
    }

  private:
    QPointer<QQuickItem> m_item;
};

// The program as a screen reader lists it: only the windows that show. Dialogs made once and
// kept hidden are no part of what the user can reach.
class ShownWindows : public Forwarding
{
  public:
    using Forwarding::Forwarding;

    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface *child(int index) const override { return shown().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(shown().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

  private:
    QList<QAccessibleInterface *> shown() const
    {
        QList<QAccessibleInterface *> windows;
        for (int i = 0; i < m_inner->childCount(); ++i) {
            QAccessibleInterface *window = m_inner->child(i);
            if (window && window->window() && window->window()->isVisible())
                windows.append(window);
        }
        return windows;
    }
};

bool wanted(QQuickItem *item)
{
    return item->inherits("QQuickControl") || item->property(kExpandable).isValid();
}

QAccessibleInterface *innerOf(QObject *object)
{
    makingInner = true;
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(object);
    makingInner = false;
    return inner;
}

QAccessibleInterface *statefulFactory(const QString &, QObject *object)
{
    if (makingInner || !object)
        return nullptr;
    if (object == QCoreApplication::instance()) {
        QAccessibleInterface *inner = innerOf(object);
        return inner ? new ShownWindows(inner) : nullptr;
    }
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !wanted(item))
        return nullptr;
    QAccessibleInterface *inner = innerOf(object);
    if (!inner)
        return nullptr;
    // A screen reader hears when a control becomes available or not.
    QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
        QAccessible::State changed;
        changed.disabled = true;
        changed.focusable = true;
        QAccessibleStateChangeEvent event(item, changed);
        QAccessible::updateAccessibility(&event);
    });
    return new StatefulItem(item, inner);
}

// A window that shows or hides joins or leaves the program's list: a screen reader that keeps
// the list hears of it.
class WindowWatch : public QObject
{
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool shown = event->type() == QEvent::Show;
        if ((shown || event->type() == QEvent::Hide) && QAccessible::isActive()) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && !window->parent() && window->type() != Qt::Popup) {
                QAccessibleEvent change(window, shown ? QAccessible::ObjectCreated
                                                      : QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&change);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace accessiblestates {

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(statefulFactory);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(new WindowWatch(app));
}

} // namespace accessiblestates
