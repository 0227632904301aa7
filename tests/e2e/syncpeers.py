"""Two Syncthing instances on this machine that share one folder with each other, on
loopback only: the set-up of two computers that share the slot folder.

Each instance has a home of its own, a REST port and a listening port on 127.0.0.1. Its
configuration is written before it first serves: no global or local discovery, no relays,
no NAT traversal or STUN, no usage or crash reports, no upgrades, and the peer at an
explicit tcp://127.0.0.1:PORT."""

import copy
import json
import os
import secrets
import shutil
import socket
import subprocess
import tempfile
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from harness import poll, stop_group

FOLDER_ID = "pomutaro-slots"

# What the options of a new configuration become: nothing leaves the machine.
QUIET_OPTIONS = {
    "globalAnnounceEnabled": "false",
    "localAnnounceEnabled": "false",
    "relaysEnabled": "false",
    "natEnabled": "false",
    "urAccepted": "-1",
    "urSeen": "3",
    "autoUpgradeIntervalH": "0",
    "crashReportingEnabled": "false",
    "startBrowser": "false",
    "announceLANAddresses": "false",
    "stunKeepaliveStartS": "0",
    "restartOnWakeup": "false",
}


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Syncthing:
    """One instance: generated, configured, then served; ended with its worker."""

    def __init__(self, test, name, folder):
        self.name = name
        self.folder = Path(folder)
        self.home = Path(tempfile.mkdtemp(prefix=f"syncthing-{name}-"))
        test.addCleanup(shutil.rmtree, self.home, True)
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.api_key = secrets.token_hex(16)
        self.process = None
        generated = subprocess.run(
            ["syncthing", "generate", "--home", str(self.home), "--no-default-folder", "--skip-port-probing"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, check=True)
        self.config_path = self.home / "config.xml"
        self.device_id = ElementTree.parse(self.config_path).getroot().find("device").get("id")
        assert self.device_id, generated.stdout

    def configure(self, peer):
        """Writes the whole configuration, with `peer` as the one other device and the
        shared folder, before the instance first serves."""
        tree = ElementTree.parse(self.config_path)
        root = tree.getroot()
        gui = root.find("gui")
        gui.find("address").text = f"127.0.0.1:{self.gui_port}"
        gui.find("apikey").text = self.api_key
        options = root.find("options")
        for listen in options.findall("listenAddress"):
            options.remove(listen)
        ElementTree.SubElement(options, "listenAddress").text = f"tcp://127.0.0.1:{self.listen_port}"
        for server in options.findall("globalAnnounceServer"):
            options.remove(server)
        for server in options.findall("stunServer"):
            options.remove(server)
        for key, value in QUIET_OPTIONS.items():
            element = options.find(key)
            if element is None:
                element = ElementTree.SubElement(options, key)
            element.text = value
        minimum = options.find("minHomeDiskFree")
        if minimum is not None:
            minimum.text = "0"

        # The peer and the folder start from the configuration's own defaults (so that,
        # say, conflict copies are kept as by any new folder).
        defaults = root.find("defaults")
        device = copy.deepcopy(defaults.find("device"))
        device.set("id", peer.device_id)
        device.set("name", peer.name)
        device.find("address").text = f"tcp://127.0.0.1:{peer.listen_port}"
        root.append(device)

        folder = copy.deepcopy(defaults.find("folder"))
        folder.attrib.update(id=FOLDER_ID, label="ぽむたろ", path=str(self.folder), fsWatcherDelayS="1")
        ElementTree.SubElement(folder, "device", id=peer.device_id, introducedBy="")
        folder.find("minDiskFree").text = "0"
        root.append(folder)
        # Syncthing refuses a folder without its marker.
        (self.folder / ".stfolder").mkdir(parents=True, exist_ok=True)
        tree.write(self.config_path, encoding="utf-8", xml_declaration=False)

    def serve(self, test):
        env = dict(os.environ, STNOUPGRADE="1", STNODEFAULTFOLDER="1", HOME=str(self.home))
        self.log_path = self.home / "serve.log"
        log = open(self.log_path, "wb")
        test.addCleanup(log.close)
        # The monitor forks a worker: both run in a session of their own and end together.
        self.process = subprocess.Popen(
            ["syncthing", "serve", "--home", str(self.home), "--no-browser", "--no-restart", "--no-upgrade"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        test.addCleanup(self.stop)
        poll(self._ping, bool, f"syncthing {self.name} to answer on its REST port")

    def stop(self):
        if self.process is not None:
            stop_group(self.process)  # the worker may outlive the monitor for a moment

    def log(self):
        return self.log_path.read_text(errors="replace")[-4000:]

    # REST, on loopback with the instance's key.

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", data=data, method=method,
                                         headers={"X-API-Key": self.api_key, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            text = answer.read().decode()
            return json.loads(text) if text.strip() else None

    def _ping(self):
        if self.process.poll() is not None:
            raise AssertionError(f"syncthing {self.name} ended: {self.log()}")
        try:
            return self.request("GET", "/rest/system/ping", timeout=5)
        except OSError:
            return None

    def connected_to(self, peer):
        connections = self.request("GET", "/rest/system/connections")["connections"]
        return connections.get(peer.device_id, {}).get("connected", False)

    def set_paused(self, peer, paused):
        self.request("PATCH", f"/rest/config/devices/{peer.device_id}", {"paused": paused})

    def scan(self):
        """Returns once the folder has been scanned."""
        self.request("POST", f"/rest/db/scan?folder={FOLDER_ID}")

    def file_info(self, name):
        """What the instance knows of a file of the folder, or None when it is in no
        index at all (Syncthing answers 404)."""
        try:
            return self.request("GET", f"/rest/db/file?folder={FOLDER_ID}&file={urllib.parse.quote(name)}")
        except urllib.error.HTTPError as error:
            if error.code == 404:
                return None
            raise


def start_pair(test, folder_a, folder_b, ignore_lines):
    """Two instances sharing folder_a and folder_b, each with `ignore_lines` as its
    folder's .stignore, connected to each other; returns them once they are."""
    a = Syncthing(test, "a", folder_a)
    b = Syncthing(test, "b", folder_b)
    a.configure(b)
    b.configure(a)
    for side in (a, b):
        (side.folder / ".stignore").write_text("\n".join(ignore_lines) + "\n", encoding="utf-8")
    a.serve(test)
    b.serve(test)
    wait_connected(a, b)
    return a, b


def wait_connected(a, b, timeout=120):
    poll(lambda: a.connected_to(b) and b.connected_to(a), bool, "the two Syncthing instances to connect",
         timeout=timeout, interval=0.1)
