"""A team server on this machine: two vellora-service instances on one PostgreSQL database,
started by deploy/instances.sh, behind nginx that ends TLS with the deployment's proxy settings.
Every process runs from a temporary folder and is stopped at the end."""

import http.client
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

SOURCE_DIR = os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
DEPLOY_DIR = os.path.join(SOURCE_DIR, "deploy")
SERVICE_BINARY = os.environ.get(
    "VELLORA_SERVICE_BINARY", os.path.join(SOURCE_DIR, "build", "vellora-service")
)


def wait_for(condition, what, timeout=20.0):
    """Waits until condition() is true, at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.05)


def free_ports(count):
    """`count` consecutive loopback ports free right now (instances.sh numbers them in a row)."""
    for _ in range(100):
        first = 20000 + secrets.randbelow(40000)
        sockets = []
        try:
            for port in range(first, first + count):
                listener = socket.socket()
                sockets.append(listener)
                listener.bind(("127.0.0.1", port))
            return first
        except OSError:
            continue
        finally:
            for listener in sockets:
                listener.close()
    raise RuntimeError("no free loopback ports")


def as_server_user():
    """nginx and PostgreSQL run unprivileged: as nobody when the tests run as root."""
    if os.geteuid() == 0:
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    return []


class ScratchDatabase:
    """A database of its own on the PostgreSQL server the test run started."""

    def __init__(self):
        with open(os.environ["VELLORA_TEST_POSTGRES_STATE"]) as state:
            self.socket_folder, self.admin_url = state.read().split("\n")[:2]
        self.name = "team_" + secrets.token_hex(6)
        self.psql(self.admin_url, f"CREATE DATABASE {self.name}")
        self.url = self.admin_url.replace("@/vellora?", f"@/{self.name}?")

    @staticmethod
    def psql(url, sql):
        return subprocess.run(
            ["psql", url, "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", "-c", sql],
            check=True,
            capture_output=True,
            text=True,
            timeout=60,
        ).stdout.strip()

    def query(self, sql):
        return self.psql(self.url, sql)

    def drop(self):
        self.psql(self.admin_url, f"DROP DATABASE IF EXISTS {self.name} WITH (FORCE)")


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def counters(self):
        return int(self.headers["x-daily-requests-used"]), int(
            self.headers["x-daily-requests-limit"]
        )


class Endpoint:
    """One address (nginx over TLS, or an instance directly) and a kept-alive connection to it."""

    def __init__(self, host, port, tls_context=None, host_header=None):
        self.host, self.port, self.tls_context = host, port, tls_context
        self.host_header = host_header
        self.connection = None

    def _connect(self):
        if self.tls_context:
            return http.client.HTTPSConnection(
                self.host, self.port, context=self.tls_context, timeout=30
            )
        return http.client.HTTPConnection(self.host, self.port, timeout=30)

    def request(self, method, path, body=None, content_type="application/json", host=None):
        if self.connection is None:
            self.connection = self._connect()
        headers = {}
        if body is not None:
            headers["Content-Type"] = content_type
        if host or self.host_header:
            headers["Host"] = host or self.host_header
        data = json.dumps(body) if content_type == "application/json" and body is not None else body
        try:
            self.connection.request(method, path, body=data, headers=headers)
            response = self.connection.getresponse()
            answer = Answer(
                response.status,
                {k.lower(): v for k, v in response.getheaders()},
                response.read().decode(),
            )
        except (OSError, http.client.HTTPException):
            self.close()
            raise
        if answer.headers.get("connection", "").lower() == "close":
            self.close()
        return answer

    def post(self, path, body, **kwargs):
        return self.request("POST", path, body, **kwargs)

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


class TeamServer:
    def __init__(self, daily_limit):
        self.database = ScratchDatabase()
        self.folder = tempfile.mkdtemp(prefix="vellora-team-")
        os.chmod(self.folder, 0o755)
        self.run_dir = os.path.join(self.folder, "instances")
        self.nginx_dir = os.path.join(self.folder, "nginx")
        self.nginx = None
        try:
            self._start(daily_limit)
        except BaseException:
            self.stop()
            raise

    def _start(self, daily_limit):
        self.first_port = free_ports(2)
        self.nginx_port = free_ports(1)
        self.public_url = f"https://127.0.0.1:{self.nginx_port}"
        environment = dict(
            os.environ,
            VELLORA_SERVICE_DATABASE=self.database.url,
            VELLORA_SERVICE_PUBLIC_URL=self.public_url,
            VELLORA_SERVICE_BINARY=SERVICE_BINARY,
            VELLORA_DAILY_LIMITS=f"starter={daily_limit}",
            VELLORA_LINK_LIMIT="100",
        )
        subprocess.run(
            [
                os.path.join(DEPLOY_DIR, "instances.sh"),
                "start",
                "2",
                str(self.first_port),
                self.run_dir,
            ],
            env=environment,
            check=True,
            timeout=60,
            stdout=subprocess.DEVNULL,
        )
        self._start_nginx()

    def _start_nginx(self):
        os.makedirs(os.path.join(self.nginx_dir, "temp"))
        certificate = os.path.join(self.nginx_dir, "certificate.pem")
        key = os.path.join(self.nginx_dir, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate],
            check=True, capture_output=True, timeout=60,
        )  # fmt: skip
        shutil.copy(os.path.join(DEPLOY_DIR, "nginx", "vellora-proxy.conf"), self.nginx_dir)
        temp = os.path.join(self.nginx_dir, "temp")
        instances = "\n".join(
            f"        server 127.0.0.1:{self.first_port + index} max_fails=1 fail_timeout=10s;"
            for index in range(2)
        )
        configuration = f"""
daemon off;
worker_processes 2;
pid {self.nginx_dir}/nginx.pid;
error_log {self.nginx_dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log {self.nginx_dir}/access.log;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    upstream vellora_instances {{
        least_conn;
{instances}
        keepalive 32;
    }}
    server {{
        listen 127.0.0.1:{self.nginx_port} ssl;
        server_name 127.0.0.1;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        client_header_timeout 15s;
        client_body_timeout 15s;
        include {self.nginx_dir}/vellora-proxy.conf;
    }}
}}
"""
        configuration_file = os.path.join(self.nginx_dir, "nginx.conf")
        with open(configuration_file, "w") as file:
            file.write(configuration)
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", "nobody:nogroup", self.nginx_dir], check=True)
        self.nginx = subprocess.Popen(
            [*as_server_user(), "nginx", "-p", self.nginx_dir, "-e", f"{self.nginx_dir}/error.log",
             "-c", configuration_file],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        )  # fmt: skip
        self.tls = ssl.create_default_context(cafile=certificate)

        def nginx_answers():
            if self.nginx.poll() is not None:
                raise AssertionError("nginx ended: " + self.nginx.stderr.read().decode())
            try:
                return self.through_nginx().request("GET", "/health").status == 200
            except OSError:
                return False

        wait_for(nginx_answers, "nginx answers /health")

    def through_nginx(self, **kwargs):
        return Endpoint("127.0.0.1", self.nginx_port, self.tls, **kwargs)

    def instance(self, number, **kwargs):
        return Endpoint("127.0.0.1", self.first_port + number - 1, **kwargs)

    def instance_pid(self, number):
        with open(os.path.join(self.run_dir, f"instance-{number}.pid")) as file:
            return int(file.read())

    def instance_log(self, number):
        with open(os.path.join(self.run_dir, f"instance-{number}.log")) as file:
            return file.read()

    def link_for(self, email):
        """The sign-in link printed for `email` by whichever instance made it."""

        def printed():
            for number in (1, 2):
                found = re.findall(
                    rf"^Sign-in link for {re.escape(email)}: (\S+)$",
                    self.instance_log(number),
                    re.M,
                )
                if found:
                    return found[-1]
            return None

        return wait_for(printed, f"a sign-in link for {email}")

    def sign_in(self, email, poll_id):
        """Signs `email` in through nginx; answers the license key."""
        front = self.through_nginx()
        assert front.post("/auth/request-link", {"email": email, "poll_id": poll_id}).status == 200
        token = self.link_for(email).split("token=", 1)[1]
        assert (
            front.post(
                "/auth/link", f"token={token}", content_type="application/x-www-form-urlencoded"
            ).status
            == 200
        )
        session = front.post("/auth/poll-status", {"poll_id": poll_id}).json()
        assert session["status"] == "verified", session
        return session["session"]["license_key"]

    def stop(self):
        if self.nginx is not None and self.nginx.poll() is None:
            self.nginx.send_signal(signal.SIGQUIT)
            try:
                self.nginx.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
                self.nginx.wait()
        subprocess.run([os.path.join(DEPLOY_DIR, "instances.sh"), "stop", self.run_dir], timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.database.drop()
