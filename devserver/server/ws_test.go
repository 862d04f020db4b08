package server

import (
	"strings"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// partyWith creates a party of a and its friends over the control API (no live session).
func (h *harness) partyWith(a testUser, others ...testUser) string {
	h.t.Helper()
	var ids []string
	for _, o := range others {
		ids = append(ids, o.id)
	}
	m := h.mustOK(h.do("POST", "/_test/parties", "", map[string]interface{}{"creator_user_id": a.id, "member_user_ids": ids})).json(h.t)
	return m["id"].(string)
}

// TestSignalingScenario is the acceptance scenario: two users on the socket, a ring declined
// (both see ring_state and ring_cancel), then chat with increasing revisions reaching both.
func TestSignalingScenario(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	pid := h.partyWith(alice, bob)
	wa, wb := h.connect(alice.token), h.connect(bob.token)

	// Alice joins: the live session starts and Bob is rung (attempt 1).
	rep := wa.request("join", map[string]string{"party_id": pid})
	if rep["kind"] != "party_state" {
		t.Fatalf("join reply: %v", rep)
	}
	party := payloadOf(rep)["party"].(map[string]interface{})
	sid := party["live_session"].(map[string]interface{})["id"].(string)
	ring := payloadOf(wb.until("ring"))
	if ring["party_id"] != pid || ring["session_id"] != sid || ring["generation"] != float64(1) || ring["caller_user_id"] != alice.id ||
		ring["caller_display_name"] != "Alice" || ring["party_name"] != "Alice" || ring["expires_in_secs"] != float64(30) {
		t.Fatalf("ring: %v", ring)
	}
	// Bob declines over the socket: the reply is ring_cancel; Alice sees ring_state and ring_cancel.
	rep = wb.request("ring_decline", map[string]string{"party_id": pid, "session_id": sid, "attempt_id": strings.ToUpper(ring["attempt_id"].(string))})
	if rep["kind"] != "ring_cancel" || payloadOf(rep)["reason"] != "declined" {
		t.Fatalf("decline reply: %v", rep)
	}
	if c := payloadOf(wa.until("ring_cancel")); c["reason"] != "declined" || c["attempt_id"] != ring["attempt_id"] {
		t.Fatalf("alice ring_cancel: %v", c)
	}
	st := payloadOf(wa.until("ring_state"))
	entries := st["rings"].([]interface{})
	if st["session_id"] != sid || len(entries) != 1 || entries[0].(map[string]interface{})["state"] != "declined" {
		t.Fatalf("alice ring_state: %v", st)
	}
	if st := payloadOf(wb.until("ring_state")); st["incoming"] != nil {
		t.Fatalf("bob has no incoming ring any more: %v", st)
	}
	// Declining again is stale.
	rep = wb.request("ring_decline", map[string]string{"party_id": pid, "session_id": sid, "attempt_id": strings.ToUpper(ring["attempt_id"].(string))})
	if !strings.Contains(errMessage(rep), "stale ring session or attempt") {
		t.Fatalf("stale decline: %v", rep)
	}

	// Alice rings Bob again: generation 2; the reply is ring_state.
	rep = wa.request("ring_member", map[string]string{"party_id": pid, "session_id": sid, "user_id": bob.id})
	if rep["kind"] != "ring_state" {
		t.Fatalf("ring_member reply: %v", rep)
	}
	ring2 := payloadOf(wb.until("ring"))
	if ring2["generation"] != float64(2) || ring2["attempt_id"] == ring["attempt_id"] {
		t.Fatalf("second ring: %v", ring2)
	}
	bst := payloadOf(wb.until("ring_state"))
	if inc, _ := bst["incoming"].(map[string]interface{}); inc == nil || inc["attempt_id"] != ring2["attempt_id"] {
		t.Fatalf("bob's ring_state lacks incoming: %v", bst)
	}
	// Bob answers by the ring join (attempt upper case): party_state reply, Alice is told.
	rep = wb.request("join", map[string]string{"party_id": pid, "session_id": sid, "attempt_id": strings.ToUpper(ring2["attempt_id"].(string))})
	if rep["kind"] != "party_state" {
		t.Fatalf("ring join: %v", rep)
	}
	if c := payloadOf(wa.until("ring_cancel")); c["reason"] != "answered" {
		t.Fatalf("answered cancel: %v", c)
	}
	ps := payloadOf(wa.until("party_state"))["party"].(map[string]interface{})
	if n := len(ps["live_session"].(map[string]interface{})["participants"].([]interface{})); n != 2 {
		t.Fatalf("alice sees %d participants", n)
	}

	// Chat: revisions increase; each message reaches both.
	var last float64
	for i, w := range []*wsClient{wa, wb, wa} {
		other := wb
		if w == wb {
			other = wa
		}
		op := newID()
		rep := w.request("chat_send", map[string]string{"party_id": pid, "operation_id": op, "body": "hello " + string(rune('a'+i)), "kind": "text"})
		if rep["kind"] != "chat_message" {
			t.Fatalf("chat reply: %v", rep)
		}
		msg := payloadOf(rep)["message"].(map[string]interface{})
		rev := msg["revision"].(float64)
		if rev <= last || msg["session_id"] != sid || msg["party_id"] != pid {
			t.Fatalf("message %d: %v (last revision %v)", i, msg, last)
		}
		last = rev
		got := payloadOf(other.until("chat_message"))["message"].(map[string]interface{})
		if got["id"] != msg["id"] || got["revision"] != rev {
			t.Fatalf("other side got %v", got)
		}
		// Retrying the same operation returns the same message and broadcasts nothing.
		again := w.request("chat_send", map[string]string{"party_id": pid, "operation_id": op, "body": "hello " + string(rune('a'+i)), "kind": "text"})
		if payloadOf(again)["message"].(map[string]interface{})["id"] != msg["id"] {
			t.Fatalf("retry made a new message")
		}
	}
	other := wb.request("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": "", "kind": "text"})
	if errMessage(other) != "Enter a message first" {
		t.Fatalf("empty text: %v", other)
	}
	hist := h.mustOK(h.do("GET", "/v1/parties/"+pid+"/messages", bob.token, nil)).json(t)
	if len(hist["messages"].([]interface{})) != 3 || hist["revision"] != last {
		t.Fatalf("history: %v", hist)
	}
	rep = wb.request("chat_clear", map[string]string{"party_id": pid, "operation_id": newID()})
	cl := payloadOf(rep)
	if rep["kind"] != "chat_cleared" || cl["revision"].(float64) <= last || cl["cleared_by_user_id"] != bob.id {
		t.Fatalf("clear: %v", rep)
	}
	if c := payloadOf(wa.until("chat_cleared")); c["revision"] != cl["revision"] {
		t.Fatalf("alice clear: %v", c)
	}

	// Leave: party_state reply, Alice hears the new state; abandon works when not seated.
	if rep := wb.request("leave", map[string]string{"party_id": pid}); rep["kind"] != "party_state" {
		t.Fatalf("leave: %v", rep)
	}
	wa.until("party_state")
	if rep := wb.request("abandon", map[string]string{"party_id": pid}); rep["kind"] != "party_state" {
		t.Fatalf("abandon: %v", rep)
	}
	// Alice leaves: the session ends.
	rep = wa.request("leave", map[string]string{"party_id": pid})
	if _, live := payloadOf(rep)["party"].(map[string]interface{})["live_session"]; live {
		t.Fatalf("session should have ended: %v", rep)
	}
}

// TestHandshakeAndErrors covers hello, ping/pong clock fields and every error reply.
func TestHandshakeAndErrors(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	if _, res, err := h.dialRaw("bad"); err == nil || res == nil || res.StatusCode != 401 {
		t.Fatalf("upgrade with a bad token must be 401: %v", err)
	}
	w := h.connect(alice.token)
	before := float64(time.Now().UnixNano()/1e6) - 1
	pong := w.request("ping", map[string]float64{"t": float64(time.Now().UnixNano()) / 1e9})
	p := payloadOf(pong)
	if pong["kind"] != "pong" || p["server_sent_at_ms"] == nil || p["server_now_ms"] == nil || p["server_received_at_ms"].(float64) < before ||
		p["server_sent_at_ms"].(float64) < p["server_received_at_ms"].(float64) {
		t.Fatalf("pong: %v", pong)
	}
	cases := []struct {
		name, frame, want string
		withRe            bool
	}{
		{"unknown kind", `{"v":3,"seq":10,"kind":"dance","payload":{}}`, "unknown kind", true},
		{"v4", `{"v":4,"seq":11,"kind":"ping","payload":{"t":1}}`, "unsupported protocol version 4", true},
		{"malformed", `{"v":3,"seq":`, "malformed envelope", false},
		{"missing kind", `{"v":3,"seq":12}`, "\"kind\" is required", true},
		{"re set by client", `{"v":3,"seq":13,"kind":"ping","re":1,"payload":{"t":1}}`, "must not set \"re\"", true},
		{"seq not increasing", `{"v":3,"seq":5,"kind":"ping","payload":{"t":1}}`, "does not increase", true},
		{"no payload", `{"v":3,"seq":14,"kind":"join"}`, "payload is missing", true},
		{"upper-case party id", `{"v":3,"seq":15,"kind":"join","payload":{"party_id":"0A1C1E2A-0000-4000-8000-0000000000AB"}}`, "lower-case UUID", true},
		{"unknown party", `{"v":3,"seq":16,"kind":"join","payload":{"party_id":"0a1c1e2a-0000-4000-8000-0000000000ab"}}`, "among your parties", true},
		{"ping without t", `{"v":3,"seq":17,"kind":"ping","payload":{}}`, "\"t\" is required", true},
		{"webrtc", `{"v":3,"seq":18,"kind":"rtc_offer","payload":{"party_id":"x","sdp":""}}`, "lower-case UUID", true},
		{"games", `{"v":3,"seq":19,"kind":"arcade_start","payload":{}}`, "\"party_id\" is required", true},
		{"music", `{"v":3,"seq":20,"kind":"music_end","payload":{}}`, "\"party_id\" is required", true},
	}
	for _, c := range cases {
		w.sendRaw(c.frame)
		m := w.until("error")
		if !strings.Contains(errMessage(m), c.want) {
			t.Errorf("%s: error %q, want %q", c.name, errMessage(m), c.want)
		}
		if _, has := m["re"]; has != c.withRe {
			t.Errorf("%s: re present %v, want %v: %v", c.name, has, c.withRe, m)
		}
	}
	w.c.WriteMessage(websocket.BinaryMessage, []byte(`{"v":3,"seq":30,"kind":"ping","payload":{"t":1}}`))
	if !strings.Contains(errMessage(w.until("error")), "binary frames") {
		t.Errorf("binary frame")
	}
	// The socket survived all of it.
	w.seq = 100
	if m := w.request("ping", map[string]float64{"t": 1}); m["kind"] != "pong" {
		t.Fatalf("after errors: %v", m)
	}
	// Oversized frame: the server closes with 1009.
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"max_frame_bytes": 1024}))
	w2 := h.connect(alice.token)
	w2.sendRaw(`{"v":3,"seq":1,"kind":"ping","payload":{"t":1,"pad":"` + strings.Repeat("x", 2048) + `"}}`)
	if code := w2.closeCode(3 * time.Second); code != 1009 {
		t.Fatalf("oversized frame: close code %d", code)
	}
}

// TestSignalingFaults drives every scripted socket fault.
func TestSignalingFaults(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	fault := func(f map[string]interface{}) {
		t.Helper()
		h.mustOK(h.do("POST", "/_test/faults", "", map[string]interface{}{"faults": []map[string]interface{}{f}}))
	}
	ping := map[string]float64{"t": 1}

	t.Run("omit hello", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "omit_hello"})
		w := h.dial(alice.token)
		w.nothing("hello", 300*time.Millisecond)
	})
	t.Run("delay hello", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "delay_hello", "delay_ms": 300})
		start := time.Now()
		w := h.dial(alice.token)
		if m := w.next(2 * time.Second); m["kind"] != "hello" || time.Since(start) < 290*time.Millisecond {
			t.Fatalf("hello %v after %v", m, time.Since(start))
		}
	})
	t.Run("hello v4", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "bad_version", "v": 4})
		w := h.dial(alice.token)
		if m := w.next(time.Second); m["kind"] != "hello" || m["v"] != float64(4) {
			t.Fatalf("first: %v", m)
		}
	})
	t.Run("non-hello first", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "non_hello_first", "reply_kind": "party_state"})
		w := h.dial(alice.token)
		if m := w.next(time.Second); m["kind"] != "party_state" {
			t.Fatalf("first: %v", m)
		}
	})
	t.Run("close on connect", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "close", "close_code": 4001})
		w := h.dial(alice.token)
		if code := w.closeCode(3 * time.Second); code != 4001 {
			t.Fatalf("close code %d", code)
		}
	})
	t.Run("withhold pongs on connect", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_connect", "action": "withhold_pongs", "count": 1})
		w := h.connect(alice.token)
		w.send("ping", ping)
		w.nothing("pong", 300*time.Millisecond)
		if m := w.request("ping", ping); m["kind"] != "pong" {
			t.Fatalf("second ping: %v", m)
		}
	})
	w := h.connect(alice.token)
	t.Run("reply error", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "error", "message": "nope"})
		if m := w.request("ping", ping); errMessage(m) != "nope" {
			t.Fatalf("reply: %v", m)
		}
	})
	t.Run("wrong kind", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "wrong_kind", "reply_kind": "ring_state", "payload": map[string]int{"x": 1}})
		if m := w.request("ping", ping); m["kind"] != "ring_state" || payloadOf(m)["x"] != float64(1) {
			t.Fatalf("reply: %v", m)
		}
	})
	t.Run("custom envelope", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "envelope", "envelope": map[string]interface{}{"kind": "pong", "payload": map[string]int{"server_now_ms": 5}}})
		if m := w.request("ping", ping); m["kind"] != "pong" || payloadOf(m)["server_now_ms"] != float64(5) || m["v"] != float64(3) {
			t.Fatalf("reply: %v", m)
		}
	})
	t.Run("delay reply", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "delay", "delay_ms": 300})
		start := time.Now()
		if m := w.request("ping", ping); m["kind"] != "pong" || time.Since(start) < 290*time.Millisecond {
			t.Fatalf("reply %v after %v", m, time.Since(start))
		}
	})
	t.Run("withhold one pong", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "drop"})
		w.send("ping", ping)
		w.nothing("pong", 300*time.Millisecond)
		if m := w.request("ping", ping); m["kind"] != "pong" {
			t.Fatalf("next ping: %v", m)
		}
	})
	t.Run("push N fast", func(t *testing.T) {
		h.mustOK(h.do("POST", "/_test/ws/push", "", map[string]interface{}{"user_id": alice.id, "kind": "ring_cancel", "count": 500,
			"payload": map[string]string{"party_id": newID(), "attempt_id": newID(), "reason": "timeout"}}))
		for i := 0; i < 500; i++ {
			if m := w.next(2 * time.Second); m["kind"] != "ring_cancel" {
				t.Fatalf("event %d: %v", i, m)
			}
		}
	})
	t.Run("push v4 mid-session", func(t *testing.T) {
		h.mustOK(h.do("POST", "/_test/ws/push", "", map[string]interface{}{"user_id": alice.id, "kind": "hello", "v": 4}))
		if m := w.next(time.Second); m["v"] != float64(4) {
			t.Fatalf("v4: %v", m)
		}
	})
	t.Run("close on request", func(t *testing.T) {
		fault(map[string]interface{}{"scope": "ws_request", "kind": "ping", "action": "close", "close_code": 1011})
		w.send("ping", ping)
		if code := w.closeCode(3 * time.Second); code != 1011 {
			t.Fatalf("close code %d", code)
		}
	})
	t.Run("close code received from the client is logged", func(t *testing.T) {
		w := h.connect(alice.token)
		w.c.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(1002, ""), time.Now().Add(time.Second))
		w.closeCode(3 * time.Second)
		deadline := time.Now().Add(2 * time.Second)
		for {
			conns := h.mustOK(h.do("GET", "/_test/connections", "", nil)).json(t)["connections"].([]interface{})
			last := conns[len(conns)-1].(map[string]interface{})
			if last["close_code_received"] == float64(1002) {
				break
			}
			if time.Now().After(deadline) {
				t.Fatalf("connections: %v", conns)
			}
			time.Sleep(20 * time.Millisecond)
		}
		fr := h.mustOK(h.do("GET", "/_test/frames?dir=in&kind=ping", "", nil)).json(t)["frames"].([]interface{})
		if len(fr) == 0 || fr[0].(map[string]interface{})["t_ms"] == nil || fr[0].(map[string]interface{})["json"] == nil {
			t.Fatalf("frame log: %v", fr)
		}
	})
	t.Run("close by control API", func(t *testing.T) {
		w := h.connect(alice.token)
		h.mustOK(h.do("POST", "/_test/ws/close", "", map[string]interface{}{"user_id": alice.id, "code": 4002}))
		if code := w.closeCode(3 * time.Second); code != 4002 {
			t.Fatalf("close code %d", code)
		}
	})
}

// TestRingTimeoutAndLiveness: rings expire on their timer; a participant without heartbeat or
// bound socket leaves the session; the heartbeat keeps it alive.
func TestRingTimeoutAndLiveness(t *testing.T) {
	h := newHarness(t)
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"ring_timeout_ms": 200, "participant_timeout_ms": 400}))
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	wb := h.connect(bob.token)
	p := h.mustOK(h.do("POST", "/v1/parties", alice.token, map[string]interface{}{"member_user_ids": []string{bob.upper}})).json(t)
	pid := p["id"].(string)
	ring := payloadOf(wb.until("ring"))
	start := time.Now()
	c := payloadOf(wb.until("ring_cancel"))
	if c["reason"] != "timeout" || c["attempt_id"] != ring["attempt_id"] || time.Since(start) < 100*time.Millisecond {
		t.Fatalf("timeout cancel: %v", c)
	}
	st := payloadOf(wb.until("ring_state"))
	if st["rings"].([]interface{})[0].(map[string]interface{})["state"] != "timeout" {
		t.Fatalf("ring_state: %v", st)
	}
	// A REST answer of the expired ring is stale.
	if r := h.do("POST", "/v1/parties/"+pid+"/rings/answer", bob.token, map[string]string{"session_id": strings.ToUpper(ring["session_id"].(string)), "attempt_id": strings.ToUpper(ring["attempt_id"].(string))}); r.status != 409 {
		t.Fatalf("stale answer: %d %s", r.status, r.body)
	}
	// Alice keeps the session with heartbeats for 800 ms, then stops.
	for i := 0; i < 8; i++ {
		h.mustOK(h.do("POST", "/v1/parties/"+pid+"/heartbeat", alice.token, nil))
		time.Sleep(100 * time.Millisecond)
	}
	deadline := time.Now().Add(3 * time.Second)
	for {
		r := h.mustOK(h.do("GET", "/v1/parties/"+pid, alice.token, nil)).json(t)
		if _, live := r["live_session"]; !live {
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("session did not end without heartbeat")
		}
		time.Sleep(50 * time.Millisecond)
	}
	// The session ending cancels nothing more but reaches Bob as ring_state without session.
	if r := h.do("POST", "/v1/parties/"+pid+"/heartbeat", alice.token, nil); r.status != 409 {
		t.Fatalf("heartbeat after expiry: %d", r.status)
	}
	// A bound socket keeps a participant alive without REST heartbeats.
	wa := h.connect(alice.token)
	wa.request("join", map[string]string{"party_id": pid})
	time.Sleep(700 * time.Millisecond)
	r := h.mustOK(h.do("GET", "/v1/parties/"+pid, alice.token, nil)).json(t)
	if _, live := r["live_session"]; !live {
		t.Fatalf("bound socket should keep the session: %v", r)
	}
}

// TestShutdown: Close ends sockets with 1001 and returns.
func TestShutdown(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	w := h.connect(alice.token)
	done := make(chan struct{})
	go func() { h.s.Close(); close(done) }()
	if code := w.closeCode(3 * time.Second); code != 1001 {
		t.Fatalf("close code %d", code)
	}
	select {
	case <-done:
	case <-time.After(5 * time.Second):
		t.Fatal("Close did not return")
	}
}
