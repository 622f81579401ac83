// The screenshot driver: the viewer's own start-up (environment, logger, producer, application)
// followed by a step script; every "shot" step writes the window as <name>.png and its item tree
// as <name>.txt into the output folder.
//
//   legacy_viewer_shot <producer file> <script> <output folder>
//
// Steps, one a line ('#' starts a comment): "idle" (the module tree and every feature model done
// refreshing), "sleep <ms>", "expand <objectName>" (a tree view opened all the way down),
// "select <module path>" (made current in the module tree), "shot <name>". The program ends after
// the last step; the status is 0 when every step did what it says.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gentl_combo.h"
#include "viewer_app.h"

namespace {

struct step {
    std::string verb;
    std::string arg;
};

std::vector<step> readScript(const char* file) {
    std::vector<step> steps;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        step st;
        s >> st.verb;
        std::getline(s >> std::ws, st.arg);
        steps.push_back(st);
    }
    return steps;
}

void dumpItem(QTextStream& out, QQuickItem* it, int depth) {
    if (!it->isVisible()) return;
    out << QString(depth * 2, ' ') << it->metaObject()->className();
    if (!it->objectName().isEmpty()) out << " #" << it->objectName();
    const QPointF p = it->mapToScene(QPointF(0, 0));
    out << " (" << int(p.x()) << "," << int(p.y()) << " " << int(it->width()) << "x" << int(it->height()) << ")";
    const QVariant text = it->property("text");
    if (text.isValid() && !text.toString().isEmpty()) out << " \"" << text.toString() << "\"";
    const QVariant value = it->property("value");
    if (value.isValid() && it->metaObject()->indexOfProperty("stepSize") >= 0) out << " value=" << value.toString();
    out << "\n";
    for (QQuickItem* c : it->childItems()) dumpItem(out, c, depth + 1);
}

class driver : public QObject {
public:
    driver(QQmlApplicationEngine& engine, zentrova::gentl_combo& combo, std::vector<step> steps, QString out)
        : m_engine(engine), m_combo(combo), m_steps(std::move(steps)), m_out(std::move(out)) {
        QDir().mkpath(m_out);
        QTimer::singleShot(0, this, [this] { next(); });
    }
    int status() const { return m_failed ? 1 : 0; }

private:
    QQuickWindow* window() {
        const auto roots = m_engine.rootObjects();
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }
    // By the visual tree: a layout's items need not be its QObject children.
    static QQuickItem* find(QQuickItem* it, const QString& name) {
        if (it->objectName() == name) return it;
        for (QQuickItem* c : it->childItems())
            if (QQuickItem* f = find(c, name)) return f;
        return nullptr;
    }
    QQuickItem* item(const std::string& name) {
        QQuickWindow* w = window();
        return w ? find(w->contentItem(), QString::fromStdString(name)) : nullptr;
    }
    bool idle() {
        if (m_combo.tree().isRefreshing()) return false;
        for (const auto& m : m_combo.findChildren<async_model::tree*>())
            if (m->isRefreshing()) return false;
        return true;
    }
    void fail(const std::string& why) {
        std::cerr << "step " << m_at << " failed: " << why << "\n";
        m_failed = true;
        QCoreApplication::exit(1);
    }
    void next() {
        if (m_at >= m_steps.size()) {
            QCoreApplication::exit(status());
            return;
        }
        const step& s = m_steps[m_at];
        int delay = 50;
        if (s.verb == "idle") {
            if (!idle()) {
                if (++m_waits > 1200) return fail("still refreshing after 60 s");
                QTimer::singleShot(50, this, [this] { next(); });
                return;
            }
            m_waits = 0;
            delay = 300;  // the views catch up with the last results
        } else if (s.verb == "sleep") {
            delay = std::atoi(s.arg.c_str());
        } else if (s.verb == "expand") {
            QQuickItem* v = item(s.arg);
            if (!v) return fail("no item " + s.arg);
            QMetaObject::invokeMethod(v, "expandRecursively", Q_ARG(int, -1), Q_ARG(int, -1));
        } else if (s.verb == "select") {
            const QModelIndex idx = m_combo.tree().toIndex(s.arg, 0);
            QQuickItem* v = item("devsView");
            auto* sel = v ? v->property("selectionModel").value<QItemSelectionModel*>() : nullptr;
            if (!idx.isValid() || !sel) return fail("cannot select " + s.arg);
            sel->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        } else if (s.verb == "shot") {
            QQuickWindow* w = window();
            if (!w) return fail("no window");
            const QString base = m_out + "/" + QString::fromStdString(s.arg);
            if (!w->grabWindow().save(base + ".png")) return fail("cannot write " + base.toStdString() + ".png");
            QFile f(base + ".txt");
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail("cannot write the item tree");
            QTextStream out(&f);
            out << "title: " << w->title() << "\n";
            dumpItem(out, w->contentItem(), 0);
        } else {
            return fail("unknown step " + s.verb);
        }
        ++m_at;
        QTimer::singleShot(delay, this, [this] { next(); });
    }

    QQmlApplicationEngine& m_engine;
    zentrova::gentl_combo& m_combo;
    std::vector<step> m_steps;
    QString m_out;
    size_t m_at = 0;
    int m_waits = 0;
    bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: legacy_viewer_shot <producer file> <script> <output folder>\n";
        return 2;
    }
    std::vector<step> steps = readScript(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    std::unique_ptr<driver> d;
    int qt_argc = 1;
    const int rc = zentrova::viewer_main(argv[1], qt_argc, argv,
                                         [&](QQmlApplicationEngine& engine, zentrova::gentl_combo& combo) {
                                             d = std::make_unique<driver>(engine, combo, std::move(steps), out);
                                         });
    return rc;
}
