/*
 * Moves whole text files to and from a QString; Text mode turns line endings into "\n" on reading
 * and the platform's own on writing.
 */
#include "fileio.hpp"

#include <QFile>
#include <QTextStream>

QString FileIO::read(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QTextStream in(&f);
  return in.readAll();
}

bool FileIO::write(const QString& path, const QString& data) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&f);
  out << data;
  return true;
}
