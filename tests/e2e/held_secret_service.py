"""A Secret Service of its own on a private D-Bus session bus, standing in for a keyring whose unlock
prompt waits for the user: every search for an entry is held until release() (the password typed),
then answered from the entries it was given. It speaks just enough of org.freedesktop.Secret.Service
for libsecret's lookups (a plain session, SearchItems, GetSecrets)."""

import subprocess
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE_XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/>
      <arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>
"""
SESSION_PATH = "/org/freedesktop/secrets/session/held"
ITEM_PREFIX = "/org/freedesktop/secrets/collection/held/"


class HeldSecretService:
    """`entries` maps an entry name ("license_key", "api_keys") to its secret text."""

    def __init__(self, entries):
        self.entries = dict(entries)
        self.searches = []
        self._held = []
        self._released = False
        self._lock = threading.Lock()
        started = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.split()
        self.address, self._bus_pid = started[0], int(started[1])
        self._ready = threading.Event()
        self._loop = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._ready.wait(10):
            self.close()
            raise RuntimeError("the stand-in secret service did not start")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def held_searches(self):
        with self._lock:
            return len(self._held)

    def release(self):
        """Answers the held searches and every later one at once."""
        with self._lock:
            self._released = True
        GLib.idle_add(self._answer_held)

    def close(self):
        if self._loop is not None:
            GLib.idle_add(self._loop.quit)
            self._thread.join(timeout=10)
        subprocess.run(["kill", str(self._bus_pid)], check=False)

    # --- on the service's own thread ---------------------------------------------------------

    def _serve(self):
        connection = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )
        interface = Gio.DBusNodeInfo.new_for_xml(SERVICE_XML).interfaces[0]
        connection.register_object(
            "/org/freedesktop/secrets", interface, self._on_call, self._on_property, None
        )
        connection.call_sync(
            "org.freedesktop.DBus",
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus",
            "RequestName",
            GLib.Variant("(su)", ("org.freedesktop.secrets", 4)),
            None,
            Gio.DBusCallFlags.NONE,
            -1,
            None,
        )
        self._loop = GLib.MainLoop()
        self._ready.set()
        self._loop.run()

    def _on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("ao", [])

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "OpenSession":
            algorithm = parameters.unpack()[0]
            if algorithm != "plain":
                invocation.return_dbus_error(
                    "org.freedesktop.DBus.Error.NotSupported", "only plain sessions"
                )
                return
            invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION_PATH)))
        elif method == "SearchItems":
            attributes = parameters.unpack()[0]
            with self._lock:
                self.searches.append(attributes)
                if not self._released:
                    self._held.append((invocation, attributes))
                    return
            self._answer_search(invocation, attributes)
        elif method == "GetSecrets":
            items = parameters.unpack()[0]
            secrets = {
                item: (
                    SESSION_PATH,
                    b"",
                    self.entries[item[len(ITEM_PREFIX) :]].encode(),
                    "text/plain",
                )
                for item in items
                if item[len(ITEM_PREFIX) :] in self.entries
            }
            invocation.return_value(GLib.Variant("(a{o(oayays)})", (secrets,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _answer_search(self, invocation, attributes):
        entry = attributes.get("entry")
        found = [ITEM_PREFIX + entry] if entry in self.entries else []
        invocation.return_value(GLib.Variant("(aoao)", (found, [])))

    def _answer_held(self):
        with self._lock:
            held, self._held = self._held, []
        for invocation, attributes in held:
            self._answer_search(invocation, attributes)
        return False
