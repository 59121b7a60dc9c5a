"""The release of one tag on GitHub: its drafts and published release, its
files and its tag, read and changed through the GitHub client so that
every step is safe to run again."""
import re
import urllib.parse

from github_client import TRIES, Failure, say
from release_files import content_type, sha256


def fill_upload_url(template, name):
    """upload_url with its {?name,label} template filled in (RFC 6570)."""
    base = re.sub(r"\{\?[^}]*\}$", "", template)
    return base + "?" + urllib.parse.urlencode({"name": name})



def tag_commit(gh, tag):
    """The commit that the tag names, or None when there is no such tag."""
    ref = urllib.parse.quote(tag, safe="")
    try:
        _, _, doc = gh.request("GET", "/git/ref/tags/%s" % ref, what="tag " + tag)
    except Failure as e:
        if e.status == 404:
            return None
        raise
    obj = doc["object"]
    # An annotated tag is an object of its own that names the commit.
    while obj.get("type") == "tag":
        _, _, doc = gh.request("GET", "/git/tags/%s" % obj["sha"], what="tag " + tag)
        obj = doc["object"]
    return obj["sha"]


def releases_of(gh, tag):
    """Every release of TAG, drafts included (the tag look-up never shows a
    draft; the list shows them to a token with push rights), newest first."""
    return [r for r in gh.paged("/releases", "listing the releases") if r.get("tag_name") == tag]


def asset_matches(asset, data):
    """Whether an asset on GitHub holds DATA: its name's file whole, of the
    size, and of the digest where GitHub gives one."""
    digest = asset.get("digest")
    return (asset.get("state") == "uploaded" and asset.get("size") == len(data)
            and (not digest or digest == "sha256:" + sha256(data)))


def differences(release, files, keep=()):
    """What keeps RELEASE from holding exactly FILES (by name, size and
    digest); empty when it does. Names in KEEP may be there too."""
    found = {a["name"]: a for a in release.get("assets") or []}
    out = []
    for name, data in files.items():
        if name not in found:
            out.append("%s is missing" % name)
        elif not asset_matches(found[name], data):
            out.append("%s differs (%s bytes, digest %s)" % (
                name, found[name].get("size"), found[name].get("digest") or "none"))
    out += ["%s is extra" % name for name in found if name not in files and name not in keep]
    return out


def delete_asset(gh, asset, why):
    try:
        gh.request("DELETE", "/releases/assets/%d" % asset["id"], what="removing " + why)
    except Failure as e:
        # An answer lost after the removal: the retry finds nothing to remove.
        if e.status != 404:
            raise


def upload(gh, release, name, data):
    """Uploads one file. A failed upload can leave a half asset of that name
    behind, or a whole one whose answer was lost, so before each new try the
    draft's files are read again."""
    def find():
        _, _, assets = gh.request("GET", "/releases/%d/assets" % release["id"],
                                  what="listing the draft's files")
        for asset in assets or []:
            if asset.get("name") == name:
                if asset_matches(asset, data) and asset.get("digest"):
                    return asset
                delete_asset(gh, asset, "the half-uploaded " + name)
        return None

    asset = gh.send_once("POST", fill_upload_url(release["upload_url"], name), data,
                         content_type(name), what="uploading " + name, find=find,
                         again=lambda e: True,
                         gave_up=lambda e: "could not upload %s after %d tries: %s" % (name, TRIES, e))
    if not isinstance(asset, dict) or asset.get("name") != name or asset.get("size") != len(data):
        raise Failure("GitHub stored %s as %r of %r bytes, not %d bytes"
                      % (name, (asset or {}).get("name"), (asset or {}).get("size"), len(data)))
    return asset


def create_draft(gh, tag, fields):
    """A new draft of TAG. The create call is not repeated blindly: when its
    answer is lost, the draft it made is found in the list instead."""
    def find():
        # The list may lag the create by a call: it is read twice before the
        # draft is taken to be missing.
        for look in range(2):
            if look:
                gh.sleep(2)
            drafts = [r for r in releases_of(gh, tag) if r.get("draft")]
            if drafts:
                return drafts[0]
        return None

    return gh.send_once("POST", "/releases", dict(fields, tag_name=tag, draft=True),
                        what="creating the draft release", find=find)


def download_asset(gh, asset, what):
    return gh.download("/releases/assets/%d" % asset["id"], what)


def take_over(gh, tag, fields, files, keep=()):
    """The one draft of TAG, made or taken over from an earlier run, holding
    exactly FILES (names in KEEP are left as they are)."""
    drafts = [r for r in releases_of(gh, tag) if r.get("draft")]
    # The draft that holds most of the files is kept; the others go.
    drafts.sort(key=lambda r: -sum(1 for a in r.get("assets") or []
                                   if a.get("name") in keep or a.get("name") in files
                                   and asset_matches(a, files[a["name"]])))
    for extra in drafts[1:]:
        say("removing another draft of %s (id %d), left by an earlier run" % (tag, extra["id"]))
        try:
            gh.request("DELETE", "/releases/%d" % extra["id"], what="removing a second draft")
        except Failure as e:
            if e.status != 404:
                raise
    if drafts:
        release = drafts[0]
        say("taking over the draft of %s (id %d)" % (tag, release["id"]))
        for asset in release.get("assets") or []:
            name = asset.get("name")
            if name in keep:
                continue
            if name in files and asset_matches(asset, files[name]) and asset.get("digest"):
                continue
            delete_asset(gh, asset, "%s from the draft (%s)" % (
                name, "not this release's" if name not in files else "not this build's"))
        _, _, release = gh.request("GET", "/releases/%d" % release["id"], what="reading the draft")
    else:
        release = create_draft(gh, tag, fields)
        say("draft release %s made" % tag)
    there = {a["name"] for a in release.get("assets") or []}
    for name, data in files.items():
        if name not in there:
            upload(gh, release, name, data)
            say("uploaded " + name)
    _, _, release = gh.request("GET", "/releases/%d" % release["id"], what="reading the draft")
    wrong = differences(release, files, keep)
    if wrong:
        raise Failure("the draft does not hold this release's files: " + "; ".join(wrong))
    return release


def publish_draft(gh, release, fields, prerelease):
    """Publishes the draft; the truth is read back when the answer is lost."""
    body = dict(fields, draft=False, make_latest="false" if prerelease else "true")
    try:
        _, _, published = gh.request("PATCH", "/releases/%d" % release["id"], body,
                                     what="publishing the release")
    except Failure as e:
        say("%s; reading the release again" % e)
        _, _, published = gh.request("GET", "/releases/%d" % release["id"],
                                     what="reading the release after publishing")
        if published.get("draft", True):
            raise Failure("not published: %s" % e)
        say("it was published: only the answer was lost")
    return published


def make_tag(gh, tag, commit, branch=""):
    """The tag at the built commit, made as soon as the draft is complete:
    GitHub refuses a tag from the workflow's token at a commit whose
    workflow files no branch tip has, so it is made while the build's
    commit is most likely still the tip, and publishing later never has to
    make it."""
    found = tag_commit(gh, tag)
    if found == commit:
        return
    if found is not None:
        raise Failure("tag %s exists and names commit %s, not the built commit %s; give a new "
                      "version" % (tag, found, commit))
    try:
        gh.send_once("POST", "/git/refs", {"ref": "refs/tags/" + tag, "sha": commit},
                     what="making the tag " + tag,
                     find=lambda: True if tag_commit(gh, tag) == commit else None)
    except Failure as e:
        if e.status == 422 and "rule" in str(e).lower():
            raise Failure("%s. A tag ruleset of the repository refuses it, and no ruleset lets "
                          "a workflow's token through: push the tag yourself (git tag %s %s && "
                          "git push origin %s), which starts the release with it"
                          % (e, tag, commit, tag), e.status, e.headers) from None
        if e.status == 422 and tag_commit(gh, tag) == commit:
            return  # made by someone else meanwhile, at the same commit
        if e.status != 403 or "workflows=write" not in (e.headers or {}).get(
                "X-Accepted-GitHub-Permissions", ""):
            raise
        tip = branch_tip(gh, branch) if branch else None
        raise Failure(
            "making the tag %s: GitHub answered 403 and asks for the `workflows` right, which "
            "no workflow's token can have: it refuses a tag at a commit whose .github/workflows/ "
            "differ from every branch's tip%s. Run the release again from the branch as it is now "
            "(a new version), and do not sync the fork between a draft and its publishing"
            % (tag, " (%s is at %s now, the build at %s)" % (branch, tip, commit)
                     if tip and tip != commit else ""), e.status, e.headers) from None


def branch_tip(gh, branch):
    try:
        _, _, doc = gh.request("GET", "/git/ref/heads/%s" % urllib.parse.quote(branch, safe=""),
                               what="branch " + branch)
    except Failure:
        return None
    return (doc or {}).get("object", {}).get("sha")


IMMUTABLE = ("GitHub keeps an immutable release and its tag as they are for good: publish "
             "this build under a new version")


def check_tag(gh, tag, commit, release=None):
    """After publishing, the tag must name the built commit."""
    for attempt in range(1, TRIES + 1):
        found = tag_commit(gh, tag)
        if found == commit:
            return
        if found is not None:
            raise Failure("published, but tag %s names commit %s, not the built commit %s: %s"
                          % (tag, found, commit, IMMUTABLE if (release or {}).get("immutable")
                             else "delete the release and the tag, and publish again"))
        gh.sleep(2 ** (attempt - 1))
    raise Failure("published, but GitHub shows no tag %s: look at the release page" % tag)


def already_published(gh, releases, tag, build):
    """True when a published release of TAG holds exactly this build's files
    at its commit; a Failure when another release of TAG is published."""
    published = [r for r in releases if not r.get("draft")]
    if not published:
        return None
    release = published[0]
    wrong = differences(release, build.files)
    if wrong and release.get("immutable"):
        # Checked first, as nothing can change it: no call is made in vain.
        raise Failure("release %s is published and immutable, and it is not this build (%s): %s"
                      % (tag, "; ".join(wrong), IMMUTABLE))
    found = tag_commit(gh, tag)
    if found != build.commit:
        wrong.append("its tag names commit %s, not the built commit %s" % (found, build.commit))
    if wrong:
        raise Failure("a release for tag %s exists already and is not this build (%s); give a new "
                      "version (to roll back, mark the earlier release as latest instead)"
                      % (tag, "; ".join(wrong)))
    return release


def remove_drafts(gh, releases):
    for r in releases:
        if r.get("draft"):
            say("removing a draft of the published tag (id %d)" % r["id"])
            gh.request("DELETE", "/releases/%d" % r["id"], what="removing a draft")
