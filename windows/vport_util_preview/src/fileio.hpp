// FileIO: whole-file text reads and writes for QML (the translations are read through it).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class FileIO : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The whole file as text; empty when it cannot be opened.
  Q_INVOKABLE QString read(const QString& path);
  // Replaces the file's contents; false when it cannot be opened.
  Q_INVOKABLE bool write(const QString& path, const QString& data);
};
