"""The one way the admin's tools talk to GitHub's REST API: the token sent
only in the Authorization header and only over https (or plain http to
this machine, for test services), a failed call tried again with waits,
rate limits waited out, listings followed through their Link header, a
call that must not run twice looked up before it is sent again, and every
refusal explained to the admin."""
import http.client
import json
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

API_VERSION = "2022-11-28"
# A call that fails with a 5xx or on the network is tried this many times,
# waiting 1, 2, 4, 8 seconds between tries.
TRIES = 5
# A rate limit is waited out for up to ten minutes at a time, as GitHub's
# secondary limits may ask, and a quarter of an hour in all; a longer one is
# reported rather than slept through (the jobs' time limits would end the
# run), and the admin starts it again later.
MAX_RETRY_AFTER = 600
MAX_WAITED = 900
MAX_WAITS = 5
# Who speaks in the messages: the command that uses the client.
NAME = "publish-github"


class Failure(Exception):
    def __init__(self, message, status=None, headers=None):
        super().__init__(message)
        self.status = status
        self.headers = headers or {}


def say(text):
    print(NAME + ": " + text, file=sys.stderr, flush=True)


def loopback(host):
    return host in ("localhost", "::1") or re.match(r"^127\.\d+\.\d+\.\d+$", host or "") is not None


def safe_for_token(url):
    parts = urllib.parse.urlsplit(url)
    return parts.scheme == "https" or (parts.scheme == "http" and loopback(parts.hostname))


class NoRedirects(urllib.request.HTTPRedirectHandler):
    # A redirect would carry the Authorization header to wherever it leads.
    def redirect_request(self, *args):
        return None


class GitHub:
    def __init__(self, api, token, repo, sleep=time.sleep):
        self.api = api.rstrip("/")
        self.token = token
        self.repo = repo
        self.sleep = sleep
        self.opener = urllib.request.build_opener(NoRedirects)

    def request(self, method, url, body=None, content_type=None, what="", retry=True,
                accept="application/vnd.github+json", token=True):
        """(status, headers, parsed JSON or raw bytes). A URL that starts
        with "/" is the repository's. Any status from 300 on raises Failure
        with a message for the admin and the status. A 5xx or a network
        error is tried again (unless RETRY is false: the caller finds out
        itself whether the call went through), and a short rate limit is
        waited out, a few times."""
        if not url.startswith(("http://", "https://")):
            url = self.api + "/repos/" + self.repo + url
        if not safe_for_token(url):
            raise Failure("refusing to send the token to %s: not https" % url)
        data = None
        headers = {"Accept": accept, "X-GitHub-Api-Version": API_VERSION,
                   "User-Agent": "ZELKORA-Setup-publish"}
        if token:
            headers["Authorization"] = "Bearer " + self.token
        else:
            headers = {"User-Agent": "ZELKORA-Setup-publish"}
        if body is not None:
            if isinstance(body, (dict, list)):
                data = json.dumps(body).encode("utf-8")
                headers["Content-Type"] = "application/json"
            else:
                data = body
                headers["Content-Type"] = content_type or "application/octet-stream"
        waits = tries = waited = 0
        while True:
            tries += 1
            req = urllib.request.Request(url, data=data, method=method, headers=headers)
            try:
                with self.opener.open(req, timeout=300) as answer:
                    raw = answer.read()
                    return answer.status, answer.headers, raw if accept.endswith("octet-stream") else parse(raw)
            except urllib.error.HTTPError as e:
                doc = parse(e.read())
                if 300 <= e.code < 400 and accept.endswith("octet-stream"):
                    return e.code, e.headers, None
                wait = retry_after(e.code, e.headers, doc, waits)
                if wait is not None and wait <= MAX_RETRY_AFTER and waits < MAX_WAITS and \
                        waited + wait <= MAX_WAITED:
                    waits += 1
                    waited += wait
                    say("GitHub asks to wait %d seconds before the next request (rate limit); waiting"
                        % wait)
                    self.sleep(wait)
                    continue
                failure = Failure(explain(e.code, e.headers, doc, what, wait), e.code, e.headers)
                if e.code < 500 or not retry or tries >= TRIES:
                    raise failure from None
            except (urllib.error.URLError, OSError, http.client.HTTPException) as e:
                reason = getattr(e, "reason", None) or e.__class__.__name__
                failure = Failure("%s: no answer from %s: %s" % (what or method, url, reason))
                if not retry or tries >= TRIES:
                    raise failure from None
            say("%s (try %d of %d); trying again" % (failure, tries, TRIES))
            self.sleep(2 ** (tries - 1))

    def send_once(self, method, url, body=None, content_type=None, what="", find=None,
                  again=None, gave_up=None):
        """A call that must not take effect twice (a create, an upload).
        When it fails in a way AGAIN accepts (by default a 5xx or a lost
        answer), FIND() looks up what it may have made before it is sent
        again, and what FIND returns (not None) is the answer. GAVE_UP(e)
        words the last failure."""
        again = again or (lambda e: e.status is None or e.status >= 500)
        for attempt in range(1, TRIES + 1):
            if attempt > 1:
                self.sleep(2 ** (attempt - 2))
                found = find() if find else None
                if found is not None:
                    return found
            try:
                _, _, doc = self.request(method, url, body, content_type, what=what, retry=False)
                return doc
            except Failure as e:
                if not again(e):
                    raise
                if attempt == TRIES:
                    raise Failure(gave_up(e) if gave_up else str(e), e.status, e.headers) from None
                say("%s (try %d of %d)" % (e, attempt, TRIES))
        raise AssertionError("unreachable")

    def paged(self, path, what):
        """Every item of a listing, following its Link: rel="next"."""
        items = []
        url = path + ("&" if "?" in path else "?") + "per_page=100"
        while url:
            _, headers, doc = self.request("GET", url, what=what)
            items += doc or []
            url = next_link(headers.get("Link", ""))
        return items

    def download(self, url, what):
        """A file's bytes through the API, which answers with a redirect to
        a host that needs no token (and must not get it)."""
        status, headers, raw = self.request("GET", url, what=what, accept="application/octet-stream")
        if status >= 300:
            location = headers.get("Location", "")
            if not safe_for_token(location):
                raise Failure("%s: GitHub sent the file to %s: not https" % (what, location))
            _, _, raw = self.request("GET", location, what=what, accept="application/octet-stream",
                                     token=False)
        return raw


def next_link(header):
    for part in header.split(","):
        m = re.match(r'\s*<([^>]+)>\s*;\s*rel="?next"?', part)
        if m:
            return m.group(1)
    return None


def parse(raw):
    try:
        return json.loads(raw.decode("utf-8")) if raw else None
    except (ValueError, UnicodeDecodeError):
        return None


def retry_after(status, headers, doc, waits=0):
    """Seconds to wait before the next request when the answer is a rate
    limit, else None. WAITS: how many were waited out for this call."""
    if status not in (403, 429):
        return None
    value = headers.get("Retry-After")
    if value is not None and value.strip().isdigit():
        return int(value.strip())
    if headers.get("X-RateLimit-Remaining") == "0":
        reset = headers.get("X-RateLimit-Reset", "")
        if reset.isdigit():
            return max(1, int(reset) - int(time.time()))
    # A secondary limit without a time: GitHub asks for at least a minute,
    # and longer each time it is met again.
    message = doc.get("message", "") if isinstance(doc, dict) else ""
    if "rate limit" in message.lower():
        return min(60 * 2 ** waits, MAX_RETRY_AFTER)
    return None


def explain(status, headers, doc, what, wait):
    message = doc.get("message", "") if isinstance(doc, dict) else ""
    codes = []
    if isinstance(doc, dict):
        for e in doc.get("errors") or []:
            if isinstance(e, dict):
                codes.append(" ".join(str(e[k]) for k in ("field", "code", "message") if e.get(k)))
    detail = message + (" (" + "; ".join(codes) + ")" if codes else "")
    prefix = (what + ": " if what else "") + "GitHub answered %d" % status
    if wait is not None:
        return ("%s: rate limit; try again in %d seconds (%s)"
                % (prefix, wait, detail or "Retry-After"))
    if status == 401:
        return ("%s: the token was refused (%s). The workflow passes its own GITHUB_TOKEN; by hand, "
                "give a token that is valid and not expired" % (prefix, detail or "Bad credentials"))
    if status == 403:
        return ("%s: the token may not do this (%s). The workflow needs `permissions: contents: "
                "write`; by hand, a token with write access to the repository's contents"
                % (prefix, detail or "Forbidden"))
    if status == 404:
        return ("%s: not found (%s): check --repo OWNER/REPO, and that the token can see the "
                "repository" % (prefix, detail or "Not Found"))
    if 300 <= status < 400:
        return ("%s: a redirect to %s; was the repository renamed? Give its name as it is now"
                % (prefix, headers.get("Location", "elsewhere")))
    if status == 422:
        return "%s: GitHub refused the request: %s" % (prefix, detail or "Validation Failed")
    return "%s: %s" % (prefix, detail or "no explanation in the answer")
