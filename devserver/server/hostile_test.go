package server

import (
	"fmt"
	"net/http"
	"strings"
	"testing"
	"time"
)

// Clients that do not follow the rules: each test is one way of abusing the server that it
// must refuse.

// TestUnverifiedPhoneGrantsNothing: a number claimed with PUT /v1/me/phone (no code) is shown
// to its claimer but brings no pending invite, no contact match, and a later code sign-in of
// the number's owner lands in a new account, never the claimer's.
func TestUnverifiedPhoneGrantsNothing(t *testing.T) {
	h := newHarness(t)
	const number = "+15550100123"
	inviter := h.user("Ivy")
	claimer := h.user("Mallory")
	carol := h.user("Carol")
	pid := h.partyWith(inviter)

	me := h.mustOK(h.do("PUT", "/v1/me/phone", claimer.token, map[string]string{"number": number})).json(t)
	if me["phone_e164"] != number {
		t.Fatalf("the claimer sees the number it set: %v", me)
	}
	inv := h.mustOK(h.do("POST", "/v1/parties/"+pid+"/invites", inviter.token, map[string]string{"target_phone": number})).json(t)
	if got := h.mustOK(h.do("GET", "/v1/invites/pending", claimer.token, nil)).list(t); len(got) != 0 {
		t.Fatalf("an unverified claim must not see invites for the number: %v", got)
	}
	r := h.do("POST", "/v1/invites/pending/"+inv["id"].(string)+"/accept", claimer.token, map[string]string{"redemption_id": "0A1C1E2A-0000-4000-8000-000000000001"})
	if r.status != 404 {
		t.Fatalf("accepting an invite for a claimed number: %d %s", r.status, r.body)
	}
	sync := h.mustOK(h.do("PUT", "/v1/contacts", carol.token, map[string]interface{}{"contacts": []map[string]string{{"number": number, "name": "Owner"}}})).json(t)
	if len(sync["friends"].([]interface{}))+len(sync["suggested_users"].([]interface{})) != 0 {
		t.Fatalf("an unverified claim must not match contacts: %s", r.body)
	}

	// The owner signs in with a code: a new account, with the invite waiting.
	h.mustOK(h.do("POST", "/v1/auth/phone/start", "", map[string]string{"number": number}))
	code := h.mustOK(h.do("GET", "/_test/sign-in-codes?number=%2B15550100123", "", nil)).json(t)["latest"].(map[string]interface{})["code"].(string)
	sess := h.mustOK(h.do("POST", "/v1/auth/phone/verify", "", map[string]string{"number": number, "code": code})).json(t)
	owner := sess["user"].(map[string]interface{})
	if owner["id"] == claimer.id || owner["phone_e164"] != number {
		t.Fatalf("the code sign-in must land in the owner's own account: %v (claimer %s)", owner, claimer.id)
	}
	if got := h.mustOK(h.do("GET", "/v1/invites/pending", sess["token"].(string), nil)).list(t); len(got) != 1 {
		t.Fatalf("the verified owner sees the invite: %v", got)
	}
	if r := h.do("PUT", "/v1/me/phone", carol.token, map[string]string{"number": number}); r.status != 409 {
		t.Fatalf("a verified number cannot be claimed: %d %s", r.status, r.body)
	}
}

// TestInstallationBelongsToItsUser: another user cannot take over a registered installation.
func TestInstallationBelongsToItsUser(t *testing.T) {
	h := newHarness(t)
	alice, mallory := h.user("Alice"), h.user("Mallory")
	const inst = "0A1C1E2A-0000-4000-8000-0000000000AB"
	reg := func(tok, push string) resp {
		return h.do("POST", "/v1/devices", tok, map[string]string{"token": push, "kind": "voip", "platform": "macos", "installation_id": inst})
	}
	h.mustOK(reg(alice.token, "alice-push"))
	h.mustOK(reg(alice.token, "alice-push-2")) // the owner may refresh its token
	if r := reg(mallory.token, "mallory-push"); r.status != 409 || r.errCode(t) != "installation_taken" {
		t.Fatalf("registering another user's installation: %d %s", r.status, r.body)
	}
	devices := h.mustOK(h.do("GET", "/_test/state", "", nil)).json(t)["devices"].([]interface{})
	if len(devices) != 1 || devices[0].(map[string]interface{})["user_id"] != alice.id || devices[0].(map[string]interface{})["token"] != "alice-push-2" {
		t.Fatalf("devices: %v", devices)
	}
	// Once the owner removes it, the installation is free again.
	h.mustOK(h.do("DELETE", "/v1/devices/"+inst, alice.token, nil))
	h.mustOK(reg(mallory.token, "mallory-push"))
}

// TestUploadsEndWhenAssetIsReady: the upload token cannot replace content once it is ready,
// neither with a single PUT nor through a multipart upload.
func TestUploadsEndWhenAssetIsReady(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	for _, kind := range []string{"image", "video"} {
		mime := kind + "/mp4"
		if kind == "image" {
			mime = "image/jpeg"
		}
		created := h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
			"kind": kind, "mime": mime, "bytes": 4})).json(t)
		aid := created["asset"].(map[string]interface{})["id"].(string)
		up := created["upload_token"].(string)
		put := func(data string) resp {
			return h.do("PUT", "/v1/assets/"+aid+"/blob", up, []byte(data), "Content-Type", mime)
		}
		h.mustOK(put("good"))
		if r := put("evil"); r.status != 409 || r.errCode(t) != "asset_already_uploaded" {
			t.Fatalf("%s: second upload: %d %s", kind, r.status, r.body)
		}
		if kind == "video" {
			if r := h.do("POST", "/v1/assets/"+aid+"/multipart", up, nil); r.status != 409 {
				t.Fatalf("multipart after ready: %d %s", r.status, r.body)
			}
		}
		dl := h.do("GET", "/v1/assets/"+aid+"/blob", created["download_token"].(string), nil)
		if string(dl.body) != "good" {
			t.Fatalf("%s: content changed: %q", kind, dl.body)
		}
	}
}

// TestBlobDownloadsServeByteRanges: a player seeks within a video with Range requests; the
// token is checked first, and a range past the end is refused.
func TestBlobDownloadsServeByteRanges(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	created := h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
		"kind": "video", "mime": "video/mp4", "bytes": 8})).json(t)
	aid := created["asset"].(map[string]interface{})["id"].(string)
	h.mustOK(h.do("PUT", "/v1/assets/"+aid+"/blob", created["upload_token"].(string), []byte("abcdefgh"), "Content-Type", "video/mp4"))
	dt := created["download_token"].(string)
	for _, c := range []struct {
		rng, body string
		status    int
	}{
		{"", "abcdefgh", 200},
		{"bytes=2-4", "cde", 206},
		{"bytes=6-", "gh", 206},
		{"bytes=9-", "", 416},
	} {
		r := h.do("GET", "/v1/assets/"+aid+"/blob", dt, nil, "Range", c.rng)
		if r.status != c.status || (c.status != 416 && string(r.body) != c.body) {
			t.Fatalf("range %q: %d %q, want %d %q", c.rng, r.status, r.body, c.status, c.body)
		}
		if c.status != 416 && r.header.Get("Content-Type") != "video/mp4" {
			t.Fatalf("range %q: content type %q", c.rng, r.header.Get("Content-Type"))
		}
	}
	if r := h.do("GET", "/v1/assets/"+aid+"/blob", "", nil, "Range", "bytes=0-1"); r.status != 401 {
		t.Fatalf("a range without the token: %d %s", r.status, r.body)
	}
}

// TestDevRoutesNeedDevAuthAndNoGuests: without development sign-in the dev routes are not
// there at all; with it, guests still cannot list users (every phone number) or use them.
func TestDevRoutesNeedDevAuthAndNoGuests(t *testing.T) {
	off := newHarnessWith(t, Config{TestAPI: true, Quiet: true})
	alice := off.user("Alice")
	for _, c := range []struct{ method, path, tok string }{
		{"GET", "/v1/_dev/users", alice.token},
		{"POST", "/v1/auth/dev", ""},
	} {
		var body interface{}
		if c.method == "POST" {
			body = map[string]string{"display_name": "Dev"}
		}
		if r := off.do(c.method, c.path, c.tok, body); r.status != 404 {
			t.Fatalf("dev auth off: %s %s: %d %s", c.method, c.path, r.status, r.body)
		}
	}
	if off.mustOK(off.do("GET", "/v1/health", "", nil)).json(t)["dev_auth"] != false {
		t.Fatal("health reports dev_auth off")
	}

	h := newHarness(t)
	owner := h.user("Owner")
	pid := h.partyWith(owner)
	tok := h.mustOK(h.do("POST", "/v1/parties/"+pid+"/invites", owner.token, map[string]string{})).json(t)["token"].(string)
	guest := h.mustOK(h.do("POST", "/v1/invites/"+tok+"/join", "", map[string]string{"redemption_id": "0A1C1E2A-0000-4000-8000-000000000002"})).json(t)
	gtok := guest["token"].(string)
	for _, c := range []struct{ method, path string }{
		{"GET", "/v1/_dev/users"},
		{"POST", "/v1/_dev/parties/" + pid + "/fake-callers"},
	} {
		if r := h.do(c.method, c.path, gtok, nil); r.status != 403 {
			t.Fatalf("guest on %s %s: %d %s", c.method, c.path, r.status, r.body)
		}
	}
	h.mustOK(h.do("GET", "/v1/_dev/users", owner.token, nil))
}

// TestControlAPIRefusesWebPagesAndNonsense: changing control requests need a JSON content
// type (a page can send text/plain or no body to loopback), the request log never shows a
// bearer token, and settings that make no sense are refused whole.
func TestControlAPIRefusesWebPagesAndNonsense(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	for _, ct := range []string{"text/plain", "application/x-www-form-urlencoded", "", "application/jsonx"} {
		req, _ := http.NewRequest("POST", h.url+"/_test/reset", strings.NewReader("{}"))
		if ct != "" {
			req.Header.Set("Content-Type", ct)
		}
		res, err := http.DefaultClient.Do(req)
		if err != nil {
			t.Fatal(err)
		}
		res.Body.Close()
		if res.StatusCode != 415 {
			t.Fatalf("POST /_test/reset with Content-Type %q: %d", ct, res.StatusCode)
		}
	}
	if h.mustOK(h.do("GET", "/v1/me", alice.token, nil)).json(t)["id"] != alice.id {
		t.Fatal("the refused resets must not have run")
	}

	reqs := h.mustOK(h.do("GET", "/_test/requests?path=/v1/me", "", nil)).json(t)["requests"].([]interface{})
	auth := reqs[0].(map[string]interface{})["headers"].(map[string]interface{})["Authorization"].(string)
	if strings.Contains(auth, alice.token) || auth != "Bearer "+tokenFingerprint(alice.token) {
		t.Fatalf("logged Authorization %q must be the fingerprint of the token", auth)
	}

	for _, bad := range []map[string]interface{}{
		{"max_json_body_bytes": -1},
		{"multipart_part_size": 0},
		{"multipart_max_parts": 0},
		{"ring_timeout_ms": 0},
		{"max_frame_bytes": 0},
		{"sign_in_starts_per_window": -3},
		{"fixed_code": "12ab56"},
		{"invite_link_base": "javascript:alert(1)"},
		{"strict": false, "multipart_part_size": 0}, // nothing of a refused body applies
	} {
		if r := h.do("POST", "/_test/config", "", bad); r.status != 400 || r.errCode(t) != "invalid_config" {
			t.Fatalf("config %v: %d %s", bad, r.status, r.body)
		}
	}
	cfg := h.mustOK(h.do("GET", "/_test/config", "", nil)).json(t)
	if cfg["strict"] != true || cfg["multipart_part_size"] != float64(5<<20) {
		t.Fatalf("refused settings changed the config: %v", cfg)
	}
	// The part size that used to divide by zero: a video asset's multipart offer still works.
	created := h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
		"kind": "video", "mime": "video/mp4", "bytes": 10})).json(t)
	h.mustOK(h.do("POST", "/v1/assets/"+created["asset"].(map[string]interface{})["id"].(string)+"/multipart", created["upload_token"].(string), nil))
}

// TestWireStrictness: numbers written as strings, near-JSON content types, NUL in display
// names and a client walking through many numbers are refused like every other wire fault.
func TestWireStrictness(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	ws := h.connect(alice.token)
	for _, frame := range []string{`{"v":"3","seq":1,"kind":"ping","payload":{"t":1}}`, `{"v":3,"seq":"2","kind":"ping","payload":{"t":1}}`} {
		ws.sendRaw(frame)
		if m := ws.next(2 * time.Second); m["kind"] != "error" {
			t.Fatalf("%s got %v", frame, m)
		}
	}
	if rep := ws.request("ping", map[string]interface{}{"t": 1}); rep["kind"] != "pong" {
		t.Fatalf("a proper ping still gets its pong: %v", rep)
	}
	for _, ct := range []string{"application/jsonx", "application/json-patch+json", "application/json; charset=latin1", "text/json"} {
		if r := h.do("PUT", "/v1/me", alice.token, []byte(`{"display_name":"A"}`), "Content-Type", ct); r.status != 415 {
			t.Fatalf("Content-Type %q: %d %s", ct, r.status, r.body)
		}
	}
	h.mustOK(h.do("PUT", "/v1/me", alice.token, []byte(`{"display_name":"A"}`), "Content-Type", "application/json; charset=UTF-8"))
	for _, name := range []string{`"Al\u0000ice"`, `"Al\u001bice"`, `"\n"`} {
		if r := h.do("PUT", "/v1/me", alice.token, `{"display_name":`+name+`}`); r.status != 400 || r.errCode(t) != "invalid_display_name" {
			t.Fatalf("display name %s: %d %s", name, r.status, r.body)
		}
		if r := h.do("POST", "/v1/auth/dev", "", `{"display_name":`+name+`}`); r.status != 400 {
			t.Fatalf("dev sign-in with display name %s: %d %s", name, r.status, r.body)
		}
	}
	pid := h.partyWith(alice)
	tok := h.mustOK(h.do("POST", "/v1/parties/"+pid+"/invites", alice.token, map[string]string{})).json(t)["token"].(string)
	if r := h.do("POST", "/v1/invites/"+tok+"/join", "", `{"display_name":"G\u0000","redemption_id":"0A1C1E2A-0000-4000-8000-000000000003"}`); r.status != 400 {
		t.Fatalf("guest display name with NUL: %d %s", r.status, r.body)
	}

	// One client, many numbers: the per-client limit stops it even though every number is new.
	limit := int(h.mustOK(h.do("GET", "/_test/config", "", nil)).json(t)["sign_in_starts_per_client"].(float64))
	for i := 0; i <= limit; i++ {
		r := h.do("POST", "/v1/auth/phone/start", "", map[string]string{"number": fmt.Sprintf("+1555010%04d", i)})
		if want := map[bool]int{true: 200, false: 429}[i < limit]; r.status != want {
			t.Fatalf("start %d from one client: %d, want %d: %s", i+1, r.status, want, r.body)
		}
	}
}
