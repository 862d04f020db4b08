package server

import (
	"bytes"
	"crypto/sha256"
	"encoding/hex"
	"fmt"
	"net/http"
	"strings"
	"testing"
)

// TestRESTOperations runs every REST operation of the list with its method, path, id case,
// body and status, in one scenario whose steps share state.
func TestRESTOperations(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	// Numbers that count for matches are verified ones: given by the control API here.
	bob := h.userWithPhone("Bob", "+44 20 7946 0018", alice)
	carol := h.userWithPhone("Carol", "+15550100199", alice)

	var partyID, inviteToken, friendToken string
	steps := []struct {
		name   string
		method string
		path   func() string
		token  string
		body   interface{}
		status int
		check  func(t *testing.T, r resp)
	}{
		{"me", "GET", fixed("/v1/me"), alice.token, nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["id"] != alice.id || m["kind"] == nil || m["display_name"] != "Alice" || m["created_at"] == nil {
				t.Errorf("UserDTO: %s", r.body)
			}
			if _, ok := m["phone_e164"]; ok {
				t.Errorf("absent phone must be left out: %s", r.body)
			}
		}},
		{"update name", "PUT", fixed("/v1/me"), alice.token, map[string]string{"display_name": "Alice A"}, 200, func(t *testing.T, r resp) {
			if r.json(t)["display_name"] != "Alice A" {
				t.Errorf("name not changed: %s", r.body)
			}
		}},
		{"set phone", "PUT", fixed("/v1/me/phone"), alice.token, map[string]string{"number": "030 1234567", "country": "DE"}, 200, func(t *testing.T, r resp) {
			if r.json(t)["phone_e164"] != "+49301234567" {
				t.Errorf("phone: %s", r.body)
			}
		}},
		{"empty party list", "GET", fixed("/v1/parties"), alice.token, nil, 200, func(t *testing.T, r resp) {
			if len(r.list(t)) != 0 {
				t.Errorf("want []: %s", r.body)
			}
		}},
		{"create party", "POST", fixed("/v1/parties"), alice.token, map[string]interface{}{"name": "", "member_user_ids": []string{bob.upper}}, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			partyID = m["id"].(string)
			if partyID != strings.ToLower(partyID) || len(m["members"].([]interface{})) != 2 || m["creator_user_id"] != alice.id {
				t.Errorf("PartyDTO: %s", r.body)
			}
			ls := m["live_session"].(map[string]interface{})
			if ls["party_id"] != partyID || len(ls["participants"].([]interface{})) != 1 {
				t.Errorf("creator must be seated in a new live session: %s", r.body)
			}
			if m["name"] != "" {
				t.Errorf("empty name is kept as sent: %s", r.body)
			}
		}},
		{"create party with lower-case member id", "POST", fixed("/v1/parties"), alice.token, map[string]interface{}{"member_user_ids": []string{bob.id}}, 400, nil},
		{"create party with a stranger", "POST", fixed("/v1/parties"), bob.token, map[string]interface{}{"member_user_ids": []string{carol.upper}}, 403, nil},
		{"list parties", "GET", fixed("/v1/parties"), bob.token, nil, 200, func(t *testing.T, r resp) {
			if len(r.list(t)) != 1 {
				t.Errorf("bob is a member of one party: %s", r.body)
			}
		}},
		{"get party", "GET", func() string { return "/v1/parties/" + partyID }, bob.token, nil, 200, nil},
		{"get party upper-case id", "GET", func() string { return "/v1/parties/" + strings.ToUpper(partyID) }, bob.token, nil, 400, nil},
		{"get party as non-member", "GET", func() string { return "/v1/parties/" + partyID }, carol.token, nil, 404, nil},
		{"join party", "POST", func() string { return "/v1/parties/" + partyID + "/join" }, bob.token, nil, 200, func(t *testing.T, r resp) {
			if n := len(r.json(t)["live_session"].(map[string]interface{})["participants"].([]interface{})); n != 2 {
				t.Errorf("2 participants expected, got %d", n)
			}
		}},
		{"join with a body", "POST", func() string { return "/v1/parties/" + partyID + "/join" }, bob.token, map[string]int{"x": 1}, 400, nil},
		{"heartbeat", "POST", func() string { return "/v1/parties/" + partyID + "/heartbeat" }, bob.token, nil, 200, nil},
		{"mute", "POST", func() string { return "/v1/parties/" + partyID + "/mute" }, bob.token, map[string]bool{"muted": true}, 200, func(t *testing.T, r resp) {
			for _, x := range r.json(t)["live_session"].(map[string]interface{})["participants"].([]interface{}) {
				p := x.(map[string]interface{})
				if p["user_id"] == bob.id && p["muted"] != true {
					t.Errorf("bob should be muted: %s", r.body)
				}
			}
		}},
		{"mute wrong type", "POST", func() string { return "/v1/parties/" + partyID + "/mute" }, bob.token, map[string]string{"muted": "yes"}, 400, nil},
		{"add member", "POST", func() string { return "/v1/parties/" + partyID + "/members" }, alice.token, map[string]string{"user_id": carol.upper}, 200, func(t *testing.T, r resp) {
			if len(r.json(t)["members"].([]interface{})) != 3 {
				t.Errorf("carol should be a member: %s", r.body)
			}
		}},
		{"messages", "GET", func() string { return "/v1/parties/" + partyID + "/messages" }, bob.token, nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["revision"] != float64(0) || len(m["messages"].([]interface{})) != 0 {
				t.Errorf("empty history: %s", r.body)
			}
		}},
		{"fake caller", "POST", func() string { return "/v1/_dev/parties/" + partyID + "/fake-callers" }, alice.token, nil, 200, func(t *testing.T, r resp) {
			if n := len(r.json(t)["live_session"].(map[string]interface{})["participants"].([]interface{})); n != 3 {
				t.Errorf("bot participant expected, got %d", n)
			}
		}},
		{"remove fake callers", "DELETE", func() string { return "/v1/_dev/parties/" + partyID + "/fake-callers" }, alice.token, nil, 200, func(t *testing.T, r resp) {
			if n := len(r.json(t)["live_session"].(map[string]interface{})["participants"].([]interface{})); n != 2 {
				t.Errorf("bot should be gone, got %d participants", n)
			}
		}},
		{"leave", "POST", func() string { return "/v1/parties/" + partyID + "/leave" }, bob.token, nil, 200, nil},
		{"heartbeat after leave", "POST", func() string { return "/v1/parties/" + partyID + "/heartbeat" }, bob.token, nil, 409, nil},
		{"decline a stale ring", "POST", func() string { return "/v1/parties/" + partyID + "/rings/decline" }, carol.token,
			map[string]string{"session_id": "6F1C1E2A-0000-4000-8000-000000000000", "attempt_id": "6F1C1E2A-0000-4000-8000-000000000001"}, 409, nil},
		{"create invite", "POST", func() string { return "/v1/parties/" + partyID + "/invites" }, alice.token, map[string]string{"target_name": "Dan", "target_phone": "+15550100111"}, 201, func(t *testing.T, r resp) {
			m := r.json(t)
			inviteToken = m["token"].(string)
			if !inviteTokenRe.MatchString(inviteToken) || !strings.HasSuffix(m["url"].(string), "/i/"+inviteToken) || m["target_phone_e164"] != "+15550100111" {
				t.Errorf("InviteDTO: %s", r.body)
			}
		}},
		{"create invite {}", "POST", func() string { return "/v1/parties/" + partyID + "/invites" }, alice.token, map[string]string{}, 201, nil},
		{"invite preview without auth", "GET", func() string { return "/v1/invites/" + inviteToken }, "", nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["party_id"] != partyID || m["inviter_name"] != "Alice A" || m["target_name"] != "Dan" || m["live"] != true {
				t.Errorf("preview: %s", r.body)
			}
		}},
		{"unknown invite", "GET", fixed("/v1/invites/abcdefgh"), "", nil, 404, nil},
		{"pending invites", "GET", fixed("/v1/invites/pending"), bob.token, nil, 200, func(t *testing.T, r resp) {
			if len(r.list(t)) != 0 {
				t.Errorf("none for bob: %s", r.body)
			}
		}},
		{"guest join", "POST", func() string { return "/v1/invites/" + inviteToken + "/join" }, "", map[string]string{"display_name": "Guest G", "redemption_id": "7A1C1E2A-0000-4000-8000-000000000000"}, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["token"] == nil || m["user"].(map[string]interface{})["kind"] != "guest" || m["party"] == nil || m["expires_at"] == nil {
				t.Errorf("GuestSessionDTO: %s", r.body)
			}
		}},
		{"friend invite", "POST", fixed("/v1/friend-invites"), bob.token, nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			friendToken = m["token"].(string)
			if !strings.HasSuffix(m["url"].(string), "/f/"+friendToken) {
				t.Errorf("FriendInviteDTO: %s", r.body)
			}
		}},
		{"friend invite preview", "GET", func() string { return "/v1/friend-invites/" + friendToken }, "", nil, 200, func(t *testing.T, r resp) {
			if r.json(t)["inviter_name"] != "Bob" {
				t.Errorf("preview: %s", r.body)
			}
		}},
		{"accept friend invite", "POST", func() string { return "/v1/friend-invites/" + friendToken + "/accept" }, carol.token, nil, 200, func(t *testing.T, r resp) {
			if r.json(t)["friend_user_id"] != bob.id {
				t.Errorf("FriendAcceptedDTO: %s", r.body)
			}
		}},
		{"accept own friend invite", "POST", func() string { return "/v1/friend-invites/" + friendToken + "/accept" }, bob.token, nil, 409, nil},
		{"dev friend by phone", "POST", fixed("/v1/_dev/friends/by-phone"), bob.token, map[string]string{"number": "030 1234567", "country": "DE"}, 200, func(t *testing.T, r resp) {
			if r.json(t)["friend_user_id"] != alice.id {
				t.Errorf("by phone: %s", r.body)
			}
		}},
		{"dev friend unknown phone", "POST", fixed("/v1/_dev/friends/by-phone"), bob.token, map[string]string{"number": "+15550109999"}, 404, nil},
		{"dev users", "GET", fixed("/v1/_dev/users"), alice.token, nil, 200, func(t *testing.T, r resp) {
			if len(r.json(t)["users"].([]interface{})) < 2 {
				t.Errorf("users: %s", r.body)
			}
		}},
		{"sync contacts", "PUT", fixed("/v1/contacts"), alice.token, map[string]interface{}{"country": "US", "contacts": []map[string]string{
			{"number": "(555) 010-0199", "name": "Caro"}, {"number": "+44 20 7946 0018", "name": "Bobby"}, {"number": "555-0100-777", "name": "Nobody"}, {"number": "x", "name": "Bad"}}}, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["uploaded"] != float64(3) || m["skipped"] != float64(1) || len(m["friends"].([]interface{})) != 2 || len(m["suggested_contacts"].([]interface{})) != 1 || m["synced_at"] == nil {
				t.Errorf("ContactSyncResponseDTO: %s", r.body)
			}
		}},
		{"contact people", "GET", fixed("/v1/contacts"), alice.token, nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["friends"] == nil || m["suggested_users"] == nil {
				t.Errorf("ContactPeopleDTO: %s", r.body)
			}
		}},
		{"contact matches", "GET", fixed("/v1/contacts/matches"), alice.token, nil, 200, func(t *testing.T, r resp) {
			if len(r.list(t)) != 2 {
				t.Errorf("matches: %s", r.body)
			}
		}},
		{"register device", "POST", fixed("/v1/devices"), alice.token, map[string]string{"token": "abc", "kind": "voip", "platform": "macos", "installation_id": "0A1C1E2A-0000-4000-8000-0000000000AB"}, 200, nil},
		{"register device extra key", "POST", fixed("/v1/devices"), alice.token, map[string]string{"token": "abc", "kind": "voip", "platform": "macos", "installation_id": "0A1C1E2A-0000-4000-8000-0000000000AB", "extra": "1"}, 400, nil},
		{"register device bad kind", "POST", fixed("/v1/devices"), alice.token, map[string]string{"token": "abc", "kind": "sms", "platform": "macos", "installation_id": "0A1C1E2A-0000-4000-8000-0000000000AB"}, 400, nil},
		{"unregister device upper", "DELETE", fixed("/v1/devices/0A1C1E2A-0000-4000-8000-0000000000AB"), alice.token, nil, 200, nil},
		{"unregister device lower", "DELETE", fixed("/v1/devices/0a1c1e2a-0000-4000-8000-0000000000ab"), alice.token, nil, 400, nil},
		{"qos", "POST", fixed("/v1/telemetry/qos"), alice.token, map[string]interface{}{"operation_id": "0A1C1E2A-0000-4000-8000-0000000000AB",
			"party_id": "0A1C1E2A-0000-4000-8000-0000000000AC", "session_id": "0A1C1E2A-0000-4000-8000-0000000000AD", "platform": "macos",
			"join_to_seat_ms": 12, "reconnects": 0, "end_reason": "left"}, 200, nil},
		{"qos missing reconnects", "POST", fixed("/v1/telemetry/qos"), alice.token, map[string]interface{}{"operation_id": "0A1C1E2A-0000-4000-8000-0000000000AB",
			"party_id": "0A1C1E2A-0000-4000-8000-0000000000AC", "session_id": "0A1C1E2A-0000-4000-8000-0000000000AD", "platform": "macos", "end_reason": "left"}, 400, nil},
		{"metrics", "POST", fixed("/v1/telemetry/metrics"), alice.token, map[string]interface{}{"installation_id": "0a1c1e2a-0000-4000-8000-0000000000ab",
			"payload_id": "0a1c1e2a-0000-4000-8000-0000000000ac", "payload": []int{1, 2}}, 204, nil},
		{"app version", "GET", fixed("/v1/app-version?channel=appStore"), "", nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			if m["channel"] != "appStore" || m["update_url"] == nil {
				t.Errorf("AppVersionResponse: %s", r.body)
			}
		}},
		{"app version bad channel", "GET", fixed("/v1/app-version?channel=beta"), "", nil, 400, nil},
		{"health", "GET", fixed("/v1/health"), "", nil, 200, func(t *testing.T, r resp) {
			m := r.json(t)
			for _, k := range []string{"ok", "service", "version", "db", "dev_auth", "ws_connections", "media_provider"} {
				if _, ok := m[k]; !ok {
					t.Errorf("health lacks %s: %s", k, r.body)
				}
			}
		}},
		{"logout", "POST", fixed("/v1/auth/logout"), carol.token, nil, 200, func(t *testing.T, r resp) {
			if r.json(t)["ok"] != true {
				t.Errorf("ok: %s", r.body)
			}
		}},
		{"me after logout", "GET", fixed("/v1/me"), carol.token, nil, 401, nil},
	}
	for _, st := range steps {
		r := h.do(st.method, st.path(), st.token, st.body)
		if r.status != st.status {
			t.Fatalf("%s: %s %s: status %d, want %d: %s", st.name, st.method, st.path(), r.status, st.status, r.body)
		}
		if r.status >= 400 {
			r.errCode(t)
		}
		if st.check != nil {
			st.check(t, r)
		}
	}
}

func fixed(p string) func() string { return func() string { return p } }

// TestAuthAndValidation: every authenticated route refuses a missing or wrong token with 401
// and the envelope; malformed bodies get 400/413/415 with the envelope.
func TestAuthAndValidation(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	pid := "0a1c1e2a-0000-4000-8000-0000000000ab"
	authed := []struct{ method, path string }{
		{"POST", "/v1/auth/logout"}, {"GET", "/v1/me"}, {"PUT", "/v1/me"}, {"PUT", "/v1/me/phone"},
		{"GET", "/v1/parties"}, {"POST", "/v1/parties"}, {"GET", "/v1/parties/" + pid}, {"POST", "/v1/parties/" + pid + "/join"},
		{"POST", "/v1/parties/" + pid + "/rings/answer"}, {"POST", "/v1/parties/" + pid + "/rings/decline"},
		{"POST", "/v1/parties/" + pid + "/heartbeat"}, {"POST", "/v1/parties/" + pid + "/mute"}, {"POST", "/v1/parties/" + pid + "/leave"},
		{"POST", "/v1/parties/" + pid + "/members"}, {"GET", "/v1/parties/" + pid + "/messages"},
		{"POST", "/v1/_dev/parties/" + pid + "/fake-callers"}, {"DELETE", "/v1/_dev/parties/" + pid + "/fake-callers"},
		{"POST", "/v1/parties/" + pid + "/invites"}, {"GET", "/v1/invites/pending"}, {"POST", "/v1/invites/pending/" + pid + "/accept"},
		{"POST", "/v1/invites/abcdefgh/join/full"}, {"POST", "/v1/friend-invites"}, {"POST", "/v1/friend-invites/abcdefgh/accept"},
		{"POST", "/v1/_dev/friends/by-phone"}, {"GET", "/v1/_dev/users"}, {"PUT", "/v1/contacts"}, {"GET", "/v1/contacts"},
		{"GET", "/v1/contacts/matches"}, {"POST", "/v1/devices"}, {"DELETE", "/v1/devices/0A1C1E2A-0000-4000-8000-0000000000AB"},
		{"POST", "/v1/assets"}, {"GET", "/v1/assets/" + pid}, {"DELETE", "/v1/assets/" + pid},
		{"POST", "/v1/telemetry/qos"}, {"POST", "/v1/telemetry/metrics"}, {"GET", "/v1/ws"},
	}
	for _, a := range authed {
		for _, tok := range []string{"", "nope"} {
			r := h.do(a.method, a.path, tok, nil)
			if r.status != 401 {
				t.Errorf("%s %s token %q: status %d, want 401: %s", a.method, a.path, tok, r.status, r.body)
				continue
			}
			r.errCode(t)
		}
	}
	bad := []struct {
		name, method, path, body string
		status                   int
		code                     string
	}{
		{"malformed json", "POST", "/v1/parties", `{"member_user_ids": [`, 400, "malformed_json"},
		{"not an object", "POST", "/v1/parties", `[1,2]`, 400, "invalid_request"},
		{"wrong type", "POST", "/v1/parties", `{"member_user_ids": "x"}`, 400, "invalid_request"},
		{"missing key", "POST", "/v1/parties", `{}`, 400, "invalid_request"},
		{"null optional", "POST", "/v1/parties", `{"name": null, "member_user_ids": []}`, 400, "invalid_request"},
		{"unknown key", "POST", "/v1/parties", `{"member_ids": [], "member_user_ids": []}`, 400, "unknown_field"},
		{"trailing data", "PUT", "/v1/me", `{"display_name":"x"} {}`, 400, "malformed_json"},
		{"empty name", "PUT", "/v1/me", `{"display_name":"  "}`, 400, "invalid_display_name"},
		{"bad phone", "PUT", "/v1/me/phone", `{"number":"12ab"}`, 400, "invalid_phone"},
		{"oversized", "PUT", "/v1/me", `{"display_name":"` + strings.Repeat("a", 2<<20) + `"}`, 413, "body_too_large"},
		{"fraction", "POST", "/v1/assets", `{"declaration_id":"0A1C1E2A-0000-4000-8000-0000000000AB","kind":"image","mime":"image/jpeg","bytes":10.5}`, 400, "invalid_request"},
	}
	for _, b := range bad {
		r := h.do(b.method, b.path, alice.token, b.body)
		if r.status != b.status || r.errCode(t) != b.code {
			t.Errorf("%s: status %d code %s, want %d %s: %.200s", b.name, r.status, r.errCode(t), b.status, b.code, r.body)
		}
	}
	// No Content-Type on a JSON body: 415.
	r := h.do("PUT", "/v1/me", alice.token, []byte(`{"display_name":"x"}`))
	if r.status != 415 {
		t.Errorf("missing content type: %d %s", r.status, r.body)
	}
	// Unknown route and wrong method.
	if r := h.do("GET", "/v1/nope", alice.token, nil); r.status != 404 || r.errCode(t) != "not_found" {
		t.Errorf("unknown route: %d %s", r.status, r.body)
	}
	if r := h.do("DELETE", "/v1/parties", alice.token, nil); r.status != 405 {
		t.Errorf("wrong method: %d %s", r.status, r.body)
	}
	// With strict off, case and unknown keys are tolerated.
	h.mustOK(h.do("POST", "/_test/config", "", map[string]bool{"strict": false}))
	h.mustOK(h.do("POST", "/v1/parties", alice.token, `{"member_user_ids": [], "extra": 1}`))
}

// TestPhoneSignIn: start prints a code readable through the control API; verify signs in.
func TestPhoneSignIn(t *testing.T) {
	h := newHarness(t)
	h.mustOK(h.do("POST", "/v1/auth/phone/start", "", map[string]string{"number": "+1 555 0100 123"}))
	codes := h.mustOK(h.do("GET", "/_test/sign-in-codes?number=%2B15550100123", "", nil)).json(t)
	code := codes["latest"].(map[string]interface{})["code"].(string)
	if len(code) != 6 {
		t.Fatalf("code %q", code)
	}
	wrong := "000000"
	if code == wrong {
		wrong = "111111"
	}
	if r := h.do("POST", "/v1/auth/phone/verify", "", map[string]string{"number": "+15550100123", "code": wrong}); r.status != 401 || r.errCode(t) != "invalid_code" {
		t.Fatalf("wrong code: %d %s", r.status, r.body)
	}
	m := h.mustOK(h.do("POST", "/v1/auth/phone/verify", "", map[string]string{"number": "555-0100-123", "country": "US", "code": code})).json(t)
	tok := m["token"].(string)
	u := m["user"].(map[string]interface{})
	if u["phone_e164"] != "+15550100123" || u["display_name"] != "" {
		t.Fatalf("session: %v", m)
	}
	h.mustOK(h.do("GET", "/v1/me", tok, nil))
	// The code is single-use.
	if r := h.do("POST", "/v1/auth/phone/verify", "", map[string]string{"number": "+15550100123", "code": code}); r.status != 401 {
		t.Fatalf("reused code: %d", r.status)
	}
	if r := h.do("POST", "/v1/auth/phone/start", "", map[string]string{"number": "12"}); r.status != 400 {
		t.Fatalf("bad number: %d", r.status)
	}
	// Fixed code from the control API.
	h.mustOK(h.do("POST", "/_test/config", "", map[string]string{"fixed_code": "424242"}))
	h.mustOK(h.do("POST", "/v1/auth/phone/start", "", map[string]string{"number": "+15550100124"}))
	h.mustOK(h.do("POST", "/v1/auth/phone/verify", "", map[string]string{"number": "+15550100124", "code": "424242"}))
	// Dev sign-in reuses the dev user of the same name.
	a := h.mustOK(h.do("POST", "/v1/auth/dev", "", map[string]string{"display_name": "Dev"})).json(t)
	b := h.mustOK(h.do("POST", "/v1/auth/dev", "", map[string]string{"display_name": "Dev"})).json(t)
	if a["user"].(map[string]interface{})["id"] != b["user"].(map[string]interface{})["id"] || a["token"] == b["token"] {
		t.Fatalf("dev sign-in: %v %v", a, b)
	}
}

// TestAssets: single-part upload and download with the asset tokens; multipart with a part
// that fails twice through the fault API.
func TestAssets(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	data := []byte("\xff\xd8 jpeg bytes")
	decl := map[string]interface{}{"declaration_id": "0A1C1E2A-0000-4000-8000-0000000000AB", "kind": "image", "mime": "image/jpeg", "bytes": len(data), "width": 4, "height": 3}
	cr := h.mustOK(h.do("POST", "/v1/assets", alice.token, decl)).json(t)
	if _, ok := cr["multipart"]; ok {
		t.Errorf("no multipart offer for images: %v", cr)
	}
	asset := cr["asset"].(map[string]interface{})
	id := asset["id"].(string)
	if asset["state"] != "pending" {
		t.Errorf("state %v", asset["state"])
	}
	up, upTok, dlTok := cr["upload_url"].(string), cr["upload_token"].(string), cr["download_token"].(string)
	// Same declaration id: same asset.
	if again := h.mustOK(h.do("POST", "/v1/assets", alice.token, decl)).json(t); again["asset"].(map[string]interface{})["id"] != id {
		t.Errorf("declaration is idempotent")
	}
	if r := h.do("PUT", up, alice.token, data, "Content-Type", "image/jpeg"); r.status != 401 {
		t.Errorf("access token must not upload: %d", r.status)
	}
	if r := h.do("PUT", up, upTok, data[:3], "Content-Type", "image/jpeg"); r.status != 400 {
		t.Errorf("short upload: %d", r.status)
	}
	res := h.mustOK(h.do("PUT", up, upTok, data, "Content-Type", "image/jpeg")).json(t)
	sum := sha256.Sum256(data)
	if res["state"] != "ready" || res["sha256"] != hex.EncodeToString(sum[:]) {
		t.Errorf("uploaded asset: %v", res)
	}
	dl := h.mustOK(h.do("GET", cr["download_url"].(string), dlTok, nil))
	if !bytes.Equal(dl.body, data) || dl.header.Get("Content-Type") != "image/jpeg" {
		t.Errorf("download: %q", dl.body)
	}
	if r := h.do("GET", cr["download_url"].(string), upTok, nil); r.status != 401 {
		t.Errorf("upload token must not download: %d", r.status)
	}
	h.mustOK(h.do("GET", "/v1/assets/"+id, alice.token, nil))
	if r := h.do("DELETE", "/v1/assets/"+id, alice.token, nil); r.status != 204 || len(r.body) != 0 {
		t.Errorf("delete: %d %q", r.status, r.body)
	}
	if r := h.do("GET", "/v1/assets/"+id, alice.token, nil); r.status != 404 {
		t.Errorf("deleted asset: %d", r.status)
	}

	// Multipart: 12,582,912 bytes in 3 parts of 5 MiB.
	size := 12582912
	video := bytes.Repeat([]byte{7}, size)
	cr = h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": "0A1C1E2A-0000-4000-8000-0000000000AC", "kind": "video", "mime": "video/mp4", "bytes": size})).json(t)
	mp := cr["multipart"].(map[string]interface{})
	create, tok := mp["create_url"].(string), cr["upload_token"].(string)
	aid := cr["asset"].(map[string]interface{})["id"].(string)
	sess := h.mustOK(h.do("POST", create, tok, nil)).json(t)
	uploadID := sess["upload_id"].(string)
	if sess["part_size"] != float64(5242880) || sess["part_count"] != float64(3) {
		t.Fatalf("session: %v", sess)
	}
	h.mustOK(h.do("POST", "/_test/faults", "", map[string]interface{}{"faults": []map[string]interface{}{{"scope": "multipart_part", "part": 2, "times": 2, "status": 503, "asset_id": aid}}}))
	var parts []map[string]interface{}
	for n := 1; n <= 3; n++ {
		off := (n - 1) * 5242880
		end := off + 5242880
		if end > size {
			end = size
		}
		var r resp
		for attempt := 0; attempt < 3; attempt++ {
			r = h.do("PUT", fmt.Sprintf("%s/parts/%d", create, n), tok, video[off:end], "X-Hovella-Multipart-Upload-ID", uploadID)
			if r.status == 200 {
				break
			}
			if n != 2 || r.status != 503 {
				t.Fatalf("part %d attempt %d: %d %s", n, attempt, r.status, r.body)
			}
		}
		if r.status != 200 {
			t.Fatalf("part %d never succeeded", n)
		}
		pm := r.json(t)
		parts = append(parts, map[string]interface{}{"part_number": pm["part_number"], "etag": pm["etag"]})
	}
	if r := h.do("PUT", create+"/parts/1", tok, video[:10], "X-Hovella-Multipart-Upload-ID", uploadID); r.status != 400 {
		t.Errorf("wrong part length: %d", r.status)
	}
	done := h.mustOK(h.do("POST", create+"/complete", tok, map[string]interface{}{"upload_id": uploadID, "parts": parts})).json(t)
	if done["state"] != "ready" || done["bytes"] != float64(size) {
		t.Errorf("completed: %v", done)
	}
	dl = h.mustOK(h.do("GET", cr["download_url"].(string), cr["download_token"].(string), nil))
	if len(dl.body) != size {
		t.Errorf("download %d bytes", len(dl.body))
	}
	// The fault was used twice and is gone.
	fl := h.mustOK(h.do("GET", "/_test/faults", "", nil)).json(t)
	if len(fl["faults"].([]interface{})) != 0 {
		t.Errorf("faults left: %v", fl)
	}
}

// TestHTTPFaults: answer a given status, then normal service.
func TestHTTPFaults(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	h.mustOK(h.do("POST", "/_test/faults", "", map[string]interface{}{"faults": []map[string]interface{}{
		{"scope": "http", "action": "status", "method": "GET", "path": "/v1/me", "status": 503, "code": "maintenance", "times": 2},
		{"scope": "http", "action": "status", "path": "/v1/health", "status": 500, "raw_body": "<html>oops</html>"},
	}}))
	for i := 0; i < 2; i++ {
		if r := h.do("GET", "/v1/me", alice.token, nil); r.status != 503 || r.errCode(t) != "maintenance" {
			t.Fatalf("fault %d: %d %s", i, r.status, r.body)
		}
	}
	h.mustOK(h.do("GET", "/v1/me", alice.token, nil))
	if r := h.do("GET", "/v1/health", "", nil); r.status != 500 || string(r.body) != "<html>oops</html>" {
		t.Fatalf("raw fault: %d %s", r.status, r.body)
	}
	// The request log holds the requests with their status and body.
	lg := h.mustOK(h.do("GET", "/_test/requests?path=/v1/me", "", nil)).json(t)
	reqs := lg["requests"].([]interface{})
	if len(reqs) != 3 || reqs[0].(map[string]interface{})["status"] != float64(503) || reqs[2].(map[string]interface{})["status"] != float64(200) {
		t.Fatalf("request log: %v", lg)
	}
	if r := h.do("POST", "/_test/faults", "", map[string]interface{}{"faults": []map[string]interface{}{{"scope": "http", "action": "explode", "path": "/x"}}}); r.status != 400 {
		t.Fatalf("bad fault accepted: %d", r.status)
	}
	_ = http.StatusOK
}

// TestLoseReplyFault: the upload is stored, its reply replaced; asking again shows the ready asset.
func TestLoseReplyFault(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	data := []byte("\xff\xd8\xff\xe0 not really a jpeg")
	cr := h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": "0A1C1E2A-0000-4000-8000-0000000000AD", "kind": "image", "mime": "image/jpeg", "bytes": len(data)})).json(t)
	id := cr["asset"].(map[string]interface{})["id"].(string)
	h.mustOK(h.do("POST", "/_test/faults", "", map[string]interface{}{"faults": []map[string]interface{}{
		{"scope": "http", "action": "lose_reply", "method": "PUT", "path": "/v1/assets/*", "status": 502},
	}}))
	if r := h.do("PUT", cr["upload_url"].(string), cr["upload_token"].(string), data, "Content-Type", "image/jpeg"); r.status != 502 || r.errCode(t) != "injected" {
		t.Fatalf("lost reply: %d %s", r.status, r.body)
	}
	got := h.mustOK(h.do("GET", "/v1/assets/"+id, alice.token, nil)).json(t)
	sum := sha256.Sum256(data)
	if got["state"] != "ready" || got["sha256"] != hex.EncodeToString(sum[:]) || got["bytes"] != float64(len(data)) {
		t.Fatalf("asset after a lost reply: %v", got)
	}
	lg := h.mustOK(h.do("GET", "/_test/requests?method=PUT&path=/v1/assets/*", "", nil)).json(t)
	reqs := lg["requests"].([]interface{})
	if len(reqs) != 1 || reqs[0].(map[string]interface{})["status"] != float64(502) || reqs[0].(map[string]interface{})["fault"] == nil {
		t.Fatalf("request log: %v", lg)
	}
}
