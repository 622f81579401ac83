// The QML module GenTLDataStream 1.0 as the views import it.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>

#include <memory>

#include "gentl_datastream/ds_recorder.h"
#include "gentl_datastream/ds_saver.h"
#include "gentl_datastream/gentl_datastream.h"

// Registers the module's types, then creates them from short QML texts and casts the results to
// their C++ classes. Registration comes first because the import in those texts depends on it. The
// saver shows that properties set in QML reach the object while the others keep their defaults;
// the sampler must be refused with a message that tells why.
TEST(QmlModule, SaverAndRecorderAreCreatableTheSamplerIsNot) {
  zentrova::gentl_datastream::register_qml_types();
  QQmlEngine engine;
  QQmlComponent saver(&engine);
  saver.setData("import GenTLDataStream 1.0\nDataStreamSaver { shotSetting: \"Y1fY1f\"; quality: 80 }", QUrl());
  // create() passes ownership to the caller. Declared after the engine, the object is destroyed
  // before it.
  std::unique_ptr<QObject> s(saver.create());
  ASSERT_TRUE(s) << saver.errorString().toStdString();
  auto* typed = qobject_cast<zentrova::ds_saver*>(s.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->shotSetting(), "Y1fY1f");
  EXPECT_EQ(typed->quality(), 80);
  EXPECT_EQ(typed->saveDir(), "{picturelocation}/{starttime:%Y-%m-%d_%H-%M-%S}");
  EXPECT_EQ(typed->name(), "dsSaver");

  QQmlComponent recorder(&engine);
  recorder.setData("import GenTLDataStream 1.0\nDataStreamRecorder {}", QUrl());
  std::unique_ptr<QObject> r(recorder.create());
  ASSERT_TRUE(r) << recorder.errorString().toStdString();
  EXPECT_TRUE(qobject_cast<zentrova::ds_recorder*>(r.get())->filePath().endsWith("/output.mpg"));

  QQmlComponent sampler(&engine);
  sampler.setData("import GenTLDataStream 1.0\nDsSampler {}", QUrl());
  std::unique_ptr<QObject> none(sampler.create());
  // The import is the same as above, so the null object comes from the type itself, as the error
  // text confirms.
  EXPECT_FALSE(none);
  EXPECT_TRUE(sampler.errorString().contains("created by the application")) << sampler.errorString().toStdString();
}
