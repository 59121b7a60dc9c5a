"""A stand-in of GitHub for publishing: the REST API's release endpoints, the
upload host, the web host's download addresses and the host they redirect
to, each on its own loopback address and port, run in threads of the test.

It answers as GitHub documents, and checks each request as GitHub would take
it: the method, the path, the headers (Authorization: Bearer, Accept:
application/vnd.github+json, X-GitHub-Api-Version: 2022-11-28, a
Content-Type on every body) and the JSON body's fields and their types. A
request that breaks them is answered 400 and listed in `violations`.

It is as strict as GitHub where GitHub is strict: the tag look-up never
shows a draft; the list pages (30 a page unless per_page says, at most 100,
a Link header to the next page) and shows drafts only to a token with push
rights (`token`, not `read_token`); an asset carries its "sha256:" digest;
a second asset of one name, or a second published release of one tag, is
refused 422; a draft's files are fetched only through the API, whose answer
redirects to another host.

Faults: `fail(kind, mode)` makes the next call of that kind fail: "502"
answers 502 and does nothing, "drop" closes the connection without doing
anything, "lost" does the work and then closes the connection, so that the
answer is lost. Kinds: create, list, get, tag, ref (making one), patch, delete, upload,
asset (reading one asset), rename, remove (deleting a release).
`fail_uploads[name] = n` answers the next n uploads of that file 502 and
leaves an empty asset in state "starter", as GitHub may; `answer_next`
holds (status, headers, body) answers given to the next API requests.
"""
import hashlib
import json
import re
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

API_VERSION = "2022-11-28"
DROP = "drop"  # a status that closes the connection instead of answering


class GitHub:
    def __init__(self, owner="zelkora", repo="community", token="ghs_standin",
                 read_token="ghs_read_only"):
        self.repo = owner + "/" + repo
        self.token = token
        self.read_token = read_token
        self.lock = threading.Lock()
        self.log = []  # (host, method, path) in order
        self.violations = []
        self.releases = {}  # id -> release
        self.tags = {}  # name -> commit
        self.annotated = {}  # tag object sha -> commit
        self.latest = None
        self.next_id = 1
        self.faults = []  # [kind, mode]
        # Called as a draft is published, before GitHub makes its tag: what
        # someone else does at that moment (pushes the tag elsewhere).
        self.on_publish = None
        self.fail_uploads = {}
        self.answer_next = []
        # Branch tips; a tag at a commit that none of them is can be refused
        # as GitHub refuses a workflow's token a ref whose workflow files no
        # branch has (`refuse_untipped_tags`); `tag_rules` refuses tags whose
        # name starts so, as a ruleset does.
        self.branches = {}
        self.refuse_untipped_tags = False
        self.tag_rules = []
        # branch -> the commits it holds (its tip's ancestors), for compare.
        self.history = {}
        # Releases published from now on are immutable, as GitHub makes them
        # where the repository's setting is on: their files and tag stay.
        self.immutable = False
        # The next `list_lag` listings do not yet show the newest release,
        # as GitHub's list may lag a write.
        self.list_lag = 0
        # Set, a create makes the next listing lag it.
        self.lag_creates = False
        # name -> the environment as GET /environments/{name} answers it.
        self.environments = {"release": {"name": "release", "protection_rules": [
            {"type": "branch_policy"}], "deployment_branch_policy": {
            "protected_branches": False, "custom_branch_policies": True}}}
        self.servers = {}
        for host, addr in (("api", "127.0.0.1"), ("uploads", "127.0.0.1"), ("web", "127.0.0.1"),
                           ("objects", "127.0.0.2")):
            server = ThreadingHTTPServer((addr, 0), Handler)
            server.daemon_threads = True
            server.github = self
            server.host = host
            self.servers[host] = server
            threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()

    def base(self, host):
        addr, port = self.servers[host].server_address[:2]
        return "http://%s:%d" % (addr, port)

    def stop(self):
        for server in self.servers.values():
            server.shutdown()
            server.server_close()

    # --- State, as a test sets it up or reads it -----------------------------

    def add_release(self, tag, commit, files=(), draft=False, prerelease=False, latest=True,
                    immutable=False):
        with self.lock:
            release = self._new_release(tag, commit, draft, prerelease)
            release["immutable"] = immutable and not draft
            for name, data in files:
                self._new_asset(release, name, data, "uploaded")
            if not draft:
                self.tags.setdefault(tag, commit)
                if latest and not prerelease:
                    self.latest = release["id"]
            return release

    def release_by_tag(self, tag):
        """The published release of TAG, else its first draft."""
        found = [r for r in self.releases.values() if r["tag_name"] == tag]
        return next((r for r in found if not r["draft"]), found[0] if found else None)

    def releases_of(self, tag):
        return [r for r in self.releases.values() if r["tag_name"] == tag]

    def calls(self, host="api"):
        return [(m, p) for h, m, p in self.log if h == host]

    def fail(self, kind, mode="502"):
        self.faults.append([kind, mode])

    # --- Answers ---------------------------------------------------------------

    def _new_release(self, tag, commit, draft, prerelease):
        rid = self.next_id
        self.next_id += 1
        web = self.base("web")
        release = {"id": rid, "tag_name": tag, "target_commitish": commit, "name": tag,
                   "body": None, "draft": draft, "prerelease": prerelease, "immutable": False, "assets": [],
                   "url": "%s/repos/%s/releases/%d" % (self.base("api"), self.repo, rid),
                   "upload_url": "%s/repos/%s/releases/%d/assets{?name,label}"
                                 % (self.base("uploads"), self.repo, rid),
                   "html_url": "%s/%s/releases/%s" % (web, self.repo,
                                                      "tag/" + tag if not draft else "untagged-%d" % rid)}
        self.releases[rid] = release
        return release

    def _new_asset(self, release, name, data, state):
        aid = self.next_id
        self.next_id += 1
        asset = {"id": aid, "name": name, "label": "", "state": state, "size": len(data),
                 "digest": "sha256:" + hashlib.sha256(data).hexdigest() if state == "uploaded" else None,
                 "data": data, "url": "%s/repos/%s/releases/assets/%d" % (self.base("api"), self.repo, aid),
                 "browser_download_url": "%s/%s/releases/download/%s/%s"
                                         % (self.base("web"), self.repo, release["tag_name"], name)}
        release["assets"].append(asset)
        return asset

    def _asset(self, aid):
        for r in self.releases.values():
            for a in r["assets"]:
                if a["id"] == aid:
                    return r, a
        return None, None

    @staticmethod
    def public(doc):
        if isinstance(doc, dict):
            return {k: GitHub.public(v) for k, v in doc.items() if k != "data"}
        if isinstance(doc, list):
            return [GitHub.public(v) for v in doc]
        return doc

    def violation(self, text):
        self.violations.append(text)
        return 400, {}, {"message": "stand-in: " + text}

    def check_headers(self, headers, has_body, accept="application/vnd.github+json"):
        """None, or the answer that refuses the request. Sets self.push for
        the request: whether its token may see drafts."""
        auth = headers.get("Authorization") or ""
        self.push = auth == "Bearer " + self.token
        if not self.push and auth != "Bearer " + self.read_token:
            if auth.startswith("Bearer "):
                return 401, {}, {"message": "Bad credentials",
                                 "documentation_url": "https://docs.github.com/rest"}
            return self.violation("no Authorization: Bearer header")
        if headers.get("Accept") not in (accept, "application/vnd.github+json"):
            return self.violation("Accept is %r" % headers.get("Accept"))
        if headers.get("X-GitHub-Api-Version") != API_VERSION:
            return self.violation("X-GitHub-Api-Version is %r" % headers.get("X-GitHub-Api-Version"))
        if has_body and not headers.get("Content-Type"):
            return self.violation("a body without Content-Type")
        return None

    @staticmethod
    def kind(host, method, path):
        """The kind of call, as fail() names it."""
        if host == "uploads":
            return "upload"
        for kind, verb, pattern in (
                ("create", "POST", r"/releases$"), ("list", "GET", r"/releases$"),
                ("tag", "GET", r"/git/(ref/tags|tags)/"), ("ref", "POST", r"/git/refs$"), ("get", "GET", r"/releases/(tags/.*|\d+)$"),
                ("asset", "GET", r"/releases/assets/\d+$"), ("rename", "PATCH", r"/releases/assets/\d+$"),
                ("delete", "DELETE", r"/releases/assets/\d+$"), ("patch", "PATCH", r"/releases/\d+$"),
                ("remove", "DELETE", r"/releases/\d+$")):
            if method == verb and re.search(pattern, path):
                return kind
        return None

    def take_fault(self, kind):
        for fault in self.faults:
            if fault[0] == kind:
                self.faults.remove(fault)
                return fault[1]
        return None

    def listing(self, query):
        """GET /releases: newest first, drafts only for push rights, paged."""
        try:
            per_page = min(int(query.get("per_page", ["30"])[0]), 100)
            page = int(query.get("page", ["1"])[0])
        except ValueError:
            return 422, {}, {"message": "Validation Failed"}
        shown = [r for r in sorted(self.releases.values(), key=lambda r: -r["id"])
                 if self.push or not r["draft"]]
        if self.list_lag and shown:
            self.list_lag -= 1
            shown = shown[1:]
        pages = max(1, -(-len(shown) // per_page))
        links = []
        url = "%s/repos/%s/releases?per_page=%d&page=%%d" % (self.base("api"), self.repo, per_page)
        if page < pages:
            links += ['<%s>; rel="next"' % (url % (page + 1)), '<%s>; rel="last"' % (url % pages)]
        if page > 1:
            links += ['<%s>; rel="first"' % (url % 1), '<%s>; rel="prev"' % (url % (page - 1))]
        headers = {"Link": ", ".join(links)} if links else {}
        return 200, headers, shown[(page - 1) * per_page:page * per_page]

    def check_fields(self, doc, types, what):
        for key, value in doc.items():
            if key not in types or not isinstance(value, types[key]):
                return self.violation("%s: field %s=%r" % (what, key, value))
        if doc.get("make_latest", "true") not in ("true", "false", "legacy"):
            return self.violation("make_latest=%r" % doc["make_latest"])
        return None

    def api(self, method, path, query, headers, body):
        bad = self.check_headers(headers, body is not None, accept="application/octet-stream")
        if bad:
            return bad
        if self.answer_next:
            return self.answer_next.pop(0)
        prefix = "/repos/" + self.repo
        if not path.startswith(prefix + "/"):
            return 404, {}, {"message": "Not Found"}
        path = path[len(prefix):]
        doc = None
        if body is not None:
            if headers.get("Content-Type") != "application/json":
                return self.violation("a JSON body sent as %r" % headers.get("Content-Type"))
            try:
                doc = json.loads(body)
            except ValueError:
                return self.violation("a body that is not JSON")
        if method in ("POST", "PATCH", "DELETE") and not self.push:
            return 403, {}, {"message": "Resource not accessible by integration"}
        release_fields = {"tag_name": str, "target_commitish": str, "name": str, "body": str,
                          "draft": bool, "prerelease": bool, "make_latest": str,
                          "generate_release_notes": bool, "discussion_category_name": str}

        if method == "POST" and path == "/releases":
            bad = self.check_fields(doc, release_fields, "create")
            if bad:
                return bad
            if any(r["tag_name"] == doc["tag_name"] and not r["draft"] for r in self.releases.values()):
                return 422, {}, {"message": "Validation Failed", "errors": [
                    {"resource": "Release", "code": "already_exists", "field": "tag_name"}]}
            release = self._new_release(doc["tag_name"], doc.get("target_commitish", "main"),
                                        doc.get("draft", False), doc.get("prerelease", False))
            release["name"] = doc.get("name", release["name"])
            release["body"] = doc.get("body")
            if self.lag_creates:
                self.list_lag = 1
            if not release["draft"]:
                return self.violation("a release created already published")
            return 201, {}, release
        if method == "GET" and path == "/releases":
            return self.listing(query)
        m = re.match(r"^/releases/tags/([^/]+)$", path)
        if method == "GET" and m:
            tag = urllib.parse.unquote(m.group(1))
            for r in self.releases.values():
                if r["tag_name"] == tag and not r["draft"]:
                    return 200, {}, r
            return 404, {}, {"message": "Not Found"}
        m = re.match(r"^/git/ref/tags/([^/]+)$", path)
        if method == "GET" and m:
            tag = urllib.parse.unquote(m.group(1))
            if tag not in self.tags:
                return 404, {}, {"message": "Not Found"}
            sha = self.tags[tag]
            kind = "tag" if sha in self.annotated else "commit"
            return 200, {}, {"ref": "refs/tags/" + tag, "object": {"sha": sha, "type": kind}}
        m = re.match(r"^/compare/([^.]+)\.\.\.([0-9a-f]{40})$", path)
        if method == "GET" and m:
            base, head = urllib.parse.unquote(m.group(1)), m.group(2)
            if base not in self.history:
                return 404, {}, {"message": "Not Found"}
            held = self.history[base]
            status = "identical" if head == self.branches.get(base) else "behind" if head in held else "diverged"
            return 200, {}, {"status": status, "merge_base_commit": {"sha": head if head in held else "0" * 40}}
        m = re.match(r"^/environments/([^/]+)$", path)
        if method == "GET" and m:
            env = self.environments.get(urllib.parse.unquote(m.group(1)))
            return (200, {}, env) if env else (404, {}, {"message": "Not Found"})
        m = re.match(r"^/git/ref/heads/(.+)$", path)
        if method == "GET" and m:
            branch = urllib.parse.unquote(m.group(1))
            if branch not in self.branches:
                return 404, {}, {"message": "Not Found"}
            return 200, {}, {"ref": "refs/heads/" + branch,
                             "object": {"sha": self.branches[branch], "type": "commit"}}
        if method == "POST" and path == "/git/refs":
            bad = self.check_fields(doc, {"ref": str, "sha": str}, "ref")
            if bad:
                return bad
            if not doc["ref"].startswith("refs/") or not re.match(r"^[0-9a-f]{40}$", doc.get("sha", "")):
                return 422, {}, {"message": "Reference update failed"}
            name = doc["ref"][len("refs/tags/"):] if doc["ref"].startswith("refs/tags/") else None
            if name is not None and any(name.startswith(p) for p in self.tag_rules):
                return 422, {}, {"message": "Repository rule violations found\n\nCannot create ref "
                                 "due to creations being restricted.\n\n",
                                 "status": "422"}
            if name is not None and self.refuse_untipped_tags and doc["sha"] not in self.branches.values():
                return 403, {"X-Accepted-GitHub-Permissions": "contents=write; contents=write,workflows=write"}, {
                    "message": "Resource not accessible by integration",
                    "documentation_url": "https://docs.github.com/rest/git/refs#create-a-reference",
                    "status": "403"}
            if name is None or name in self.tags:
                return 422, {}, {"message": "Reference already exists"}
            self.tags[name] = doc["sha"]
            return 201, {}, {"ref": doc["ref"], "object": {"sha": doc["sha"], "type": "commit"}}
        m = re.match(r"^/git/tags/([0-9a-f]+)$", path)
        if method == "GET" and m and m.group(1) in self.annotated:
            return 200, {}, {"sha": m.group(1), "object": {"sha": self.annotated[m.group(1)],
                                                           "type": "commit"}}
        m = re.match(r"^/releases/(\d+)(/assets)?$", path)
        release = self.releases.get(int(m.group(1))) if m else None
        if release and release["draft"] and not self.push:
            release = None
        if method == "GET" and release and m.group(2):
            return 200, {}, release["assets"]
        if release and m.group(2):
            release = None
        if method == "GET" and release:
            return 200, {}, release
        if release and release.get("immutable") and method in ("DELETE", "PATCH"):
            return 422, {}, {"message": "Cannot modify an immutable release"}
        if method == "DELETE" and release:
            del self.releases[release["id"]]
            if self.latest == release["id"]:
                self.latest = None
            return 204, {}, None
        m = re.match(r"^/releases/assets/(\d+)$", path)
        owner, asset = self._asset(int(m.group(1))) if m else (None, None)
        if asset and owner["draft"] and not self.push:
            asset = None
        if method == "GET" and asset:
            if headers.get("Accept") != "application/octet-stream":
                return 200, {}, asset
            # The file itself comes from another host, at an address that
            # needs no token.
            return 302, {"Location": "%s/assets/%d/%s?sig=standin" % (
                self.base("objects"), asset["id"], asset["name"])}, None
        if asset and owner.get("immutable") and method in ("DELETE", "PATCH"):
            return 422, {}, {"message": "Cannot modify an asset of an immutable release"}
        if method == "DELETE" and asset:
            owner["assets"].remove(asset)
            return 204, {}, None
        if method == "PATCH" and asset:
            bad = self.check_fields(doc, {"name": str, "label": str, "state": str}, "asset update")
            if bad:
                return bad
            if any(a["name"] == doc.get("name") and a is not asset for a in owner["assets"]):
                return 422, {}, {"message": "Validation Failed", "errors": [
                    {"resource": "ReleaseAsset", "code": "already_exists", "field": "name"}]}
            asset.update({k: v for k, v in doc.items() if k in ("name", "label")})
            asset["browser_download_url"] = "%s/%s/releases/download/%s/%s" % (
                self.base("web"), self.repo, owner["tag_name"], asset["name"])
            return 200, {}, asset
        if method == "PATCH" and release:
            bad = self.check_fields(doc, release_fields, "update")
            if bad:
                return bad
            for key in ("name", "body", "target_commitish", "prerelease"):
                if key in doc:
                    release[key] = doc[key]
            if doc.get("draft") is False and release["draft"]:
                tag = release["tag_name"]
                if any(r["tag_name"] == tag and not r["draft"] for r in self.releases.values()):
                    return 422, {}, {"message": "Validation Failed", "errors": [
                        {"resource": "Release", "code": "already_exists", "field": "tag_name"}]}
                if doc.get("make_latest", "true") == "true" and release["prerelease"]:
                    return 422, {}, {"message": "Validation Failed", "errors": [
                        {"resource": "Release", "code": "invalid", "field": "make_latest"}]}
                release["draft"] = False
                release["immutable"] = self.immutable
                if self.on_publish:
                    self.on_publish(release)
                self.tags.setdefault(tag, release["target_commitish"])
                release["html_url"] = "%s/%s/releases/tag/%s" % (self.base("web"), self.repo, tag)
                if doc.get("make_latest", "true") == "true":
                    self.latest = release["id"]
            return 200, {}, release
        return 404, {}, {"message": "Not Found"}

    def upload(self, method, path, query, headers, body):
        bad = self.check_headers(headers, body is not None)
        if bad:
            return bad
        m = re.match(r"^/repos/%s/releases/(\d+)/assets$" % re.escape(self.repo), path)
        if method != "POST" or not m or int(m.group(1)) not in self.releases:
            return 404, {}, {"message": "Not Found"}
        if not self.push:
            return 403, {}, {"message": "Resource not accessible by integration"}
        names = query.get("name", [])
        if len(names) != 1 or set(query) - {"name", "label"}:
            return self.violation("upload query %r" % query)
        if body is None or headers.get("Content-Length") != str(len(body)):
            return self.violation("upload without its Content-Length")
        release = self.releases[int(m.group(1))]
        # GitHub renames a file whose name has other characters than these,
        # or leading or trailing periods.
        name = re.sub(r"[^A-Za-z0-9._-]", ".", names[0]).strip(".") or "default"
        if any(a["name"] == name for a in release["assets"]):
            return 422, {}, {"message": "Validation Failed", "errors": [
                {"resource": "ReleaseAsset", "code": "already_exists", "field": "name"}]}
        if self.fail_uploads.get(name, 0):
            self.fail_uploads[name] -= 1
            self._new_asset(release, name, b"", "starter")
            return 502, {}, {"message": "Bad Gateway"}
        asset = self._new_asset(release, name, body, "uploaded")
        asset["content_type"] = headers.get("Content-Type")
        return 201, {}, asset

    def web(self, method, path):
        """github.com's download addresses redirect to another host."""
        prefix = "/" + self.repo + "/releases/"
        release, name = None, None
        if path.startswith(prefix + "latest/download/") and self.latest:
            release, name = self.releases[self.latest], path.rsplit("/", 1)[1]
        m = re.match("^%sdownload/([^/]+)/([^/]+)$" % re.escape(prefix), path)
        if m:
            tag = urllib.parse.unquote(m.group(1))
            release = next((r for r in self.releases.values() if r["tag_name"] == tag and not r["draft"]),
                           None)
            name = m.group(2)
        if release and not release["draft"]:
            for a in release["assets"]:
                if a["name"] == name and a["state"] == "uploaded":
                    return 302, {"Location": "%s/assets/%d/%s" % (self.base("objects"), a["id"], name)}, b""
        return 404, {}, b"Not Found"

    def objects(self, method, path):
        m = re.match(r"^/assets/(\d+)/", path)
        _, asset = self._asset(int(m.group(1))) if m else (None, None)
        if asset:
            return 200, {"Content-Type": "application/octet-stream"}, asset["data"]
        return 404, {}, b"Not Found"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        github, host = self.server.github, self.server.host
        parts = urllib.parse.urlsplit(self.path)
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length else None
        with github.lock:
            github.log.append((host, self.command, parts.path))
            query = urllib.parse.parse_qs(parts.query)
            kind = GitHub.kind(host, self.command, parts.path) if host in ("api", "uploads") else None
            fault = github.take_fault(kind) if kind else None
            if fault == "502":
                status, headers, doc = 502, {}, {"message": "Server Error"}
            elif fault == "drop":
                status, headers, doc = DROP, {}, None
            elif host == "api":
                status, headers, doc = github.api(self.command, parts.path, query, self.headers, body)
            elif host == "uploads":
                status, headers, doc = github.upload(self.command, parts.path, query, self.headers, body)
            elif host == "web":
                status, headers, doc = github.web(self.command, parts.path)
            else:
                status, headers, doc = github.objects(self.command, parts.path)
            if fault == "lost":
                status = DROP
            if status == DROP:
                payload = b""
            elif host in ("api", "uploads"):
                payload = b"" if doc is None else json.dumps(GitHub.public(doc)).encode()
                headers = dict(headers, **({"Content-Type": "application/json"} if payload else {}))
            else:
                payload = doc
        if status == DROP:
            # The connection ends with no answer, as when a proxy or the
            # network drops it.
            self.close_connection = True
            return
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PATCH = do_DELETE = do_HEAD = handle_any
