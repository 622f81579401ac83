// Video recorder (QML type DataStreamRecorder): encodes the frames of a capture into a video file
// on its worker thread "dsRecorder": 25 frames per second, 320 x 240, container and codec from the
// file name's extension (MPEG program stream when it names none).
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

#include "async_model/async_executor.h"

namespace zentrova {

class ds_capture;

class ds_recorder : public async_executor {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "DataStreamRecorder")
    Q_PROPERTY(QObject* capture READ capture WRITE setCapture NOTIFY captureChanged)
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)

public:
    static constexpr int fps = 25;
    static constexpr int out_width = 320;
    static constexpr int out_height = 240;

    explicit ds_recorder(QObject* parent = nullptr);
    ~ds_recorder() override;

    QObject* capture() const;
    QString filePath() const { return m_file_path; }
    void setCapture(QObject* capture);
    void setFilePath(const QString& path);

    // Frames encoded by the last run.
    uint64_t fedCount() const { return m_fed.load(); }

signals:
    void captureChanged();
    void filePathChanged();

protected:
    bool _cancel() override;
    void _run() override;

private:
    ds_capture* m_capture = nullptr;
    QString m_file_path;
    std::atomic<uint64_t> m_fed{0};
};

}  // namespace zentrova
