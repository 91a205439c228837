// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the program's windows through the accessibility bus, as a screen reader does.
#include "screen_reader.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <atomic>
#include <utility>

namespace virello::testing {
namespace {

// Children, names, descriptions and roles are all asked for on this interface. The registry
// answers it too, so its list of applications is read with the same call as a widget's children.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
// Deeper than any of the program's windows nests its widgets.
constexpr int kDeepest = 16;

// Qt keeps connections by name for the whole process, and connecting under a name already in use
// hands back the old connection, so each name takes a fresh number.
std::atomic<int> connection_counter{0};

QString NewConnectionName(const char* what) {
  return QStringLiteral("virello-%1-%2").arg(QLatin1String(what)).arg(++connection_counter);
}

// Blocks the calling thread for up to 5000 ms. A failure or timeout comes back as a message of
// another type than ReplyMessage, which callers have to check before they use the arguments.
QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path, const char* interface,
                  const char* method, const QVariantList& args = {}) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, QLatin1String(interface), QLatin1String(method));
  call.setArguments(args);
  return bus.call(call, QDBus::Block, 5000);
}

// The (bus name, object path) pairs of an accessible's children.
std::vector<std::pair<QString, QString>> Children(const QDBusConnection& bus, const QString& service,
                                                  const QString& path) {
  const QDBusMessage reply = Call(bus, service, path, kAccessible, "GetChildren");
  std::vector<std::pair<QString, QString>> children;
  // A failed call looks the same as an object without children, so a widget that vanishes during a
  // walk merely ends its branch.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return children;
  // Qt has no ready-made type for an array of (string, object path) structures, so the reply is
  // unpacked by hand, and each begin needs its matching end in this order.
  const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString name;
    QDBusObjectPath object;
    list.beginStructure();
    list >> name >> object;
    list.endStructure();
    children.emplace_back(name, object.path());
  }
  list.endArray();
  return children;
}

std::string Property(const QDBusConnection& bus, const QString& service, const QString& path, const char* name) {
  const QDBusMessage reply = Call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                                  {QString::fromLatin1(kAccessible), QString::fromLatin1(name)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  // Get wraps its value in a D-Bus variant: the first step takes that off, the second yields the
  // value itself.
  return reply.arguments().front().value<QDBusVariant>().variant().toString().toStdString();
}

ScreenReader::Accessible Read(const QDBusConnection& bus, const QString& service, const QString& path) {
  const QDBusMessage role = Call(bus, service, path, kAccessible, "GetRoleName");
  return {role.arguments().isEmpty() ? std::string() : role.arguments().front().toString().toStdString(),
          Property(bus, service, path, "Name"), Property(bus, service, path, "Description")};
}

// Appends each object before its own descendants, so the list is in depth-first order and the
// starting object is not in it. Every object costs several blocking calls.
void Walk(const QDBusConnection& bus, const QString& service, const QString& path, int depth,
          std::vector<ScreenReader::Accessible>& into) {
  // Bounds the recursion. The window's children are listed at depth 0, so depth 16 still lists the
  // 17th level below the window, and the call at 17 returns at once.
  if (depth > kDeepest) return;
  for (const auto& [child_service, child_path] : Children(bus, service, path)) {
    into.push_back(Read(bus, child_service, child_path));
    Walk(bus, child_service, child_path, depth + 1, into);
  }
}

}  // namespace

ScreenReader::ScreenReader(const std::string& session_address) {
  // Stored before the connection is tried, so the destructor also releases the name after an early
  // return.
  session_ = NewConnectionName("session").toStdString();
  QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(session_address),
                                                          QString::fromStdString(session_));
  if (!session.isConnected()) {
    error_ = "no session bus at " + session_address;
    return;
  }
  // The session bus starts the accessibility bus when asked for its address.
  const QDBusMessage address =
      Call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), "org.a11y.Bus", "GetAddress");
  if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
    error_ = "the accessibility bus did not start (Debian package at-spi2-core): " + address.errorMessage().toStdString();
    return;
  }
  bus_ = NewConnectionName("a11y").toStdString();
  QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().front().toString(), QString::fromStdString(bus_));
  if (!bus.isConnected()) {
    error_ = "the accessibility bus did not answer";
    return;
  }
  // And that bus starts its registry, where the program's toolkit says it is there.
  const QDBusMessage apps = Call(bus, QString::fromLatin1(kRegistry), QString::fromLatin1(kRoot), kAccessible, "GetChildren");
  // Only the kind of reply counts: an empty list is fine, as no application need have registered
  // yet.
  if (apps.type() != QDBusMessage::ReplyMessage) {
    error_ = "the accessibility registry did not start: " + apps.errorMessage().toStdString();
  }
}

// QDBusConnection objects are mere handles, and a named connection stays open until it is
// disconnected by name. An empty name means the constructor stopped before reaching that bus.
ScreenReader::~ScreenReader() {
  if (!bus_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(bus_));
  if (!session_.empty()) QDBusConnection::disconnectFromBus(QString::fromStdString(session_));
}

// Goes down from the registry to the applications and then to their top-level objects, and walks
// the first whose name equals the title exactly. Nothing is cached, so each call reads the present
// state. An empty result can mean no such window or one without children.
std::vector<ScreenReader::Accessible> ScreenReader::Window(const std::string& title) const {
  std::vector<Accessible> objects;
  if (!Ready()) return objects;
  // Picks up by name the connection the constructor opened; it does not open another.
  const QDBusConnection bus(QString::fromStdString(bus_));
  for (const auto& [app, app_path] : Children(bus, QString::fromLatin1(kRegistry), QString::fromLatin1(kRoot))) {
    for (const auto& [service, path] : Children(bus, app, app_path)) {
      if (Property(bus, service, path, "Name") != title) continue;
      Walk(bus, service, path, 0, objects);
      return objects;
    }
  }
  return objects;
}

}  // namespace virello::testing
