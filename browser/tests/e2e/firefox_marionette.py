"""A real Firefox for the companion's end-to-end test, driven through its own
remote protocol, Marionette (Debian ships no geckodriver).

FirefoxProfile makes a fresh profile folder: the preferences of a quiet
browser on a closed network, the test's certificate authority trusted in the
profile's NSS database, and the companion's .xpi among the profile's
extensions. Firefox runs it headless with Marionette on a port it picks
itself; Marionette is the client of that port.

Only Python's standard library; certutil comes through companion_e2e.
"""

import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess

import companion_e2e as e2e

# What a profile's user.js sets whatever the case: a browser that starts
# without first-run pages and asks no Mozilla service for anything (the
# network is closed; an answer that never comes only slows a test down), and
# that takes the unsigned .xpi in the profile's extensions folder as an
# enabled extension. Certificates are checked as always.
QUIET_PREFERENCES = {
    "marionette.port": 0,  # Firefox picks a free port and writes it to MarionetteActivePort
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "app.update.auto": False,
    "app.update.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.page": 0,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "browser.newtabpage.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "network.trr.mode": 5,  # no DNS over HTTPS
    "network.http.http3.enable": False,
    # The plain-HTTP page goes to the address the test names, not first
    # to an https:// guess of it.
    "dom.security.https_first": False,
    "media.autoplay.default": 0,
}

# The button of the extension in a browser window, by the widget id Firefox
# gives an extension's action: its id, lower case, every other character an
# underscore, then "-browser-action".
ACTION_WIDGET_ID = "".join(c if c.isalnum() else "_"
                           for c in e2e.GECKO_EXTENSION_ID.lower()) + "-browser-action"


class FirefoxProfile:
    """A new profile folder at `folder` with QUIET_PREFERENCES and `extra`
    preferences in user.js, the CA in `ca_file` trusted for web sites (none
    when None), and the .xpi at extensions/<gecko id>.xpi."""

    def __init__(self, folder, ca_file, xpi, extra=None, env=None):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, mode=0o700)
        preferences = dict(QUIET_PREFERENCES)
        preferences.update(extra or {})
        (self.folder / "user.js").write_text("".join(
            "user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value))
            for name, value in preferences.items()))
        if ca_file is not None:
            e2e.trust_ca_in_nss(self.folder, ca_file, env=env)
        extensions = self.folder / "extensions"
        extensions.mkdir()
        shutil.copyfile(xpi, extensions / (e2e.GECKO_EXTENSION_ID + ".xpi"))


def http_proxy_preferences(port):
    """Plain HTTP, and only that, through a proxy on 127.0.0.1:port, loopback
    origins included (Firefox otherwise never proxies them)."""
    return {
        "network.proxy.type": 1,
        "network.proxy.http": "127.0.0.1",
        "network.proxy.http_port": port,
        "network.proxy.share_proxy_settings": False,
        "network.proxy.allow_hijacking_localhost": True,
        "network.proxy.no_proxies_on": "",
    }


class Marionette:
    """One connection to Marionette: "length:json" packets; a command is
    [0, id, name, parameters], its answer [1, id, error, result]."""

    def __init__(self, port, seconds):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=seconds)
        self._buffer = b""
        self._next_id = 1
        hello = self._receive()
        if hello.get("applicationType") != "gecko":
            raise e2e.Failure("not Marionette on port %d: %r" % (port, hello))

    def close(self):
        self._socket.close()

    def _receive(self):
        while b":" not in self._buffer:
            self._fill()
        length, _, rest = self._buffer.partition(b":")
        size = int(length)
        self._buffer = rest
        while len(self._buffer) < size:
            self._fill()
        packet, self._buffer = self._buffer[:size], self._buffer[size:]
        return json.loads(packet)

    def _fill(self):
        chunk = self._socket.recv(65536)
        if not chunk:
            raise e2e.Failure("Marionette closed its connection")
        self._buffer += chunk

    def call(self, name, parameters=None):
        command_id = self._next_id
        self._next_id += 1
        data = json.dumps([0, command_id, name, parameters or {}]).encode()
        self._socket.sendall(b"%d:%s" % (len(data), data))
        while True:
            answer = self._receive()
            if answer[0] == 1 and answer[1] == command_id:
                if answer[2]:
                    raise e2e.Failure("%s: %s: %s" % (name, answer[2].get("error"),
                                                      answer[2].get("message")))
                return answer[3]

    def value(self, name, parameters=None):
        return self.call(name, parameters).get("value")


# Scripts run in the browser's chrome (its own privileged code).
_ADDON_STATE = """
const [id, done] = arguments;
const { AddonManager } = ChromeUtils.importESModule("resource://gre/modules/AddonManager.sys.mjs");
const { ExtensionPermissions } =
  ChromeUtils.importESModule("resource://gre/modules/ExtensionPermissions.sys.mjs");
(async () => {
  const addon = await AddonManager.getAddonByID(id);
  if (!addon) return null;
  const granted = await ExtensionPermissions.get(id);
  return { active: addon.isActive, origins: granted.origins };
})().then(done, (error) => done({ error: String(error) }));
"""

_ACTION_BUTTON = """
const [widget, done] = arguments;
(async () => {
  // Newer Firefox keeps the module under moz-src:, older under resource:///modules/.
  let CustomizableUI;
  try {
    ({ CustomizableUI } = ChromeUtils.importESModule(
      "moz-src:///browser/components/customizableui/CustomizableUI.sys.mjs"));
  } catch {
    ({ CustomizableUI } = ChromeUtils.importESModule("resource:///modules/CustomizableUI.sys.mjs"));
  }
  const window = Services.wm.getMostRecentWindow("navigator:browser");
  const group = window && CustomizableUI.getWidget(widget).forWindow(window).node;
  const button = group && group.querySelector(".unified-extensions-item-action-button");
  if (!button) return null;
  // Firefox names the button's label and tooltip by a localized message
  // whose argument is the extension's title; the attributes follow it only
  // once the window translates the button, so the message is put in words here.
  const { id, args } = window.document.l10n.getAttributes(button);
  const [message] = await window.document.l10n.formatMessages([{ id, args }]);
  const tooltip = message && message.attributes.find((a) => a.name === "tooltiptext");
  return { title: tooltip ? tooltip.value : null, badge: button.getAttribute("badge") };
})().then(done, (error) => done({ error: String(error) }));
"""


class Firefox:
    """Firefox headless on `profile` with Marionette, in `workspace`'s
    environment (its HOME, so $HOME/.mozilla/native-messaging-hosts is the
    test's). Its output goes to logs/<name>.log. stop() quits it through
    Marionette and, failing that, ends it by its PID."""

    def __init__(self, program, profile, workspace, name="firefox", seconds=90):
        self.profile = profile
        self._log = open(workspace.logs / (name + ".log"), "ab")
        # GSettings in memory: no dconf database in XDG_RUNTIME_DIR.
        env = workspace.environment(MOZ_CRASHREPORTER_DISABLE="1", MOZ_HEADLESS="1",
                                    GSETTINGS_BACKEND="memory")
        args = [str(program), "--headless", "--marionette", "-remote-allow-system-access",
                "--no-remote", "-profile", str(profile.folder)]
        self._process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self._log,
                                         stderr=subprocess.STDOUT, env=env,
                                         start_new_session=True)
        self.marionette = None
        try:
            port_file = profile.folder / "MarionetteActivePort"
            port = e2e.wait_until("Firefox to write %s" % port_file,
                                  lambda: self._ended() or _read_port(port_file), seconds)
            self._ended(fail=True)
            self.marionette = Marionette(port, seconds)
            # Certificates are checked: only the profile's trust makes the
            # origin's pages load.
            self.marionette.call("WebDriver:NewSession", {"capabilities": {
                "acceptInsecureCerts": False,
                "pageLoadStrategy": "normal",
                "timeouts": {"pageLoad": seconds * 1000, "script": seconds * 1000}}})
        except BaseException:
            self.stop()
            raise

    def _ended(self, fail=False):
        if self._process.poll() is None:
            return False
        if fail:
            raise e2e.Failure("Firefox ended with %d" % self._process.returncode)
        return True

    def open_page(self, url, seconds=60):
        """Loads `url` in the tab and waits until the page's script sets its
        title to "done"."""
        self.marionette.call("WebDriver:Navigate", {"url": url})
        return e2e.wait_until("%s to set its title to done" % url,
                              lambda: self.marionette.value("WebDriver:GetTitle") == "done",
                              seconds)

    def in_chrome(self, script, args, asynchronous=False):
        self.marionette.call("Marionette:SetContext", {"value": "chrome"})
        try:
            command = "WebDriver:ExecuteAsyncScript" if asynchronous else "WebDriver:ExecuteScript"
            return self.marionette.value(command, {"script": script, "args": args})
        finally:
            self.marionette.call("Marionette:SetContext", {"value": "content"})

    def addon_state(self):
        """{active, origins granted} of the companion, or None when Firefox
        does not have it."""
        return self.in_chrome(_ADDON_STATE, [e2e.GECKO_EXTENSION_ID], asynchronous=True)

    def action_button(self):
        """{title, badge} as the extension's button in the window shows them
        (its tooltip and badge), or None without a button."""
        return self.in_chrome(_ACTION_BUTTON, [ACTION_WIDGET_ID], asynchronous=True)

    def wait_for_button(self, title, seconds=60):
        """The button once its title is `title`; Failure, saying what it
        showed, after `seconds`."""
        seen = []

        def shows():
            seen[:] = [self.action_button()]
            return seen[0] is not None and seen[0].get("title") == title

        try:
            e2e.wait_until("the button to say %r" % title, shows, seconds, every=0.3)
        except e2e.Failure as failure:
            raise e2e.Failure("%s; it says %r" % (failure, seen))
        return seen[0]

    def stop(self, seconds=60):
        if self._process.poll() is None and self.marionette is not None:
            try:
                self.marionette.call("Marionette:Quit", {"flags": ["eForceQuit"]})
            except (OSError, e2e.Failure):
                pass
        if self.marionette is not None:
            self.marionette.close()
            self.marionette = None
        try:
            self._process.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(self._process.pid, signal.SIGKILL)
            self._process.wait()
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.stop()
        return False


def _read_port(path):
    try:
        text = path.read_text().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() and int(text) > 0 else None
