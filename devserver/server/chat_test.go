package server

import (
	"fmt"
	"strings"
	"sync"
	"testing"
	"time"
)

// uploadImage declares and uploads a small image of u; it returns the asset id and the
// uploader's own download token.
func (h *harness) uploadImage(u testUser) (string, string) {
	h.t.Helper()
	data := []byte("\xff\xd8 jpeg " + newID())
	cr := h.mustOK(h.do("POST", "/v1/assets", u.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
		"kind": "image", "mime": "image/jpeg", "bytes": len(data), "width": 4, "height": 3})).json(h.t)
	h.mustOK(h.do("PUT", cr["upload_url"].(string), cr["upload_token"].(string), data, "Content-Type", "image/jpeg"))
	return cr["asset"].(map[string]interface{})["id"].(string), cr["download_token"].(string)
}

func attachmentOf(t *testing.T, msg map[string]interface{}) (string, string) {
	t.Helper()
	a, _ := msg["attachment"].(map[string]interface{})
	if a == nil {
		t.Fatalf("no attachment: %v", msg)
	}
	return a["download_url"].(string), a["download_token"].(string)
}

// TestChatAttachmentTokensExpire: a message's attachment carries a download token of its own;
// once it expires the download says so (401 token_expired, in a sentence) and the history
// gives a fresh one that works.
func TestChatAttachmentTokensExpire(t *testing.T) {
	h := newHarness(t)
	h.mustOK(h.do("POST", "/_test/config", "", map[string]interface{}{"attachment_token_ttl_ms": 90000}))
	pid, _, users, w := threeInCall(h)
	aid, ownToken := h.uploadImage(users[0])
	other, _ := h.uploadImage(users[0])

	rep := w[0].request("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": "", "kind": "image", "asset_id": aid})
	url, replyToken := attachmentOf(t, payloadOf(rep)["message"].(map[string]interface{}))
	_, liveToken := attachmentOf(t, payloadOf(w[1].until("chat_message"))["message"].(map[string]interface{}))
	if replyToken == ownToken || liveToken != replyToken {
		t.Fatalf("a sent message carries a token of its own: %s %s %s", ownToken, replyToken, liveToken)
	}
	if r := h.do("GET", url, liveToken, nil); r.status != 200 || r.header.Get("Content-Type") != "image/jpeg" {
		t.Fatalf("download with a live token: %d %s", r.status, r.body)
	}
	if r := h.do("GET", "/v1/assets/"+other+"/blob", liveToken, nil); r.status != 401 || r.errCode(t) != "invalid_token" {
		t.Fatalf("a token opens its own asset only: %d %s", r.status, r.body)
	}

	// The token lives as long as configured; then it is moved past its end rather than waited for.
	h.s.mu.Lock()
	exp := h.s.assets[aid].chatTokens[liveToken]
	if left := time.Until(exp); left < 85*time.Second || left > 90*time.Second {
		t.Errorf("token valid for %v, want 90 s", left)
	}
	h.s.assets[aid].chatTokens[liveToken] = time.Now().Add(-time.Millisecond)
	h.s.mu.Unlock()
	r := h.do("GET", url, liveToken, nil)
	if r.status != 401 || r.errCode(t) != "token_expired" || !strings.Contains(string(r.body), "has expired.") {
		t.Fatalf("expired token: %d %s", r.status, r.body)
	}
	hist := h.mustOK(h.do("GET", "/v1/parties/"+pid+"/messages", users[2].token, nil)).json(t)
	_, fresh := attachmentOf(t, hist["messages"].([]interface{})[0].(map[string]interface{}))
	if r := h.do("GET", url, fresh, nil); r.status != 200 {
		t.Fatalf("download with the history's fresh token: %d %s", r.status, r.body)
	}
	if r := h.do("GET", url, ownToken, nil); r.status != 200 {
		t.Fatalf("the uploader's own token stays valid: %d", r.status)
	}

	// However often the history is loaded, an asset holds a bounded number of tokens.
	for i := 0; i < maxAttachmentTokens+10; i++ {
		h.mustOK(h.do("GET", "/v1/parties/"+pid+"/messages", users[1].token, nil))
	}
	h.s.mu.Lock()
	n := len(h.s.assets[aid].chatTokens)
	h.s.mu.Unlock()
	if n > maxAttachmentTokens {
		t.Fatalf("%d live tokens", n)
	}
}

// TestChatOrderAndDelivery: two members sending at once get one order, by revision, that every
// member's socket sees the same way (a member's socket that has not joined the call included);
// a clear repeated with its operation id is one clear.
func TestChatOrderAndDelivery(t *testing.T) {
	h := newHarness(t)
	pid, _, users, w := threeInCall(h)
	outside := h.connect(users[2].token) // Cara's second socket, not bound to the party
	const each = 20
	var wg sync.WaitGroup
	for i := 0; i < 2; i++ {
		ws := h.connect(users[i].token)
		wg.Add(1)
		go func(i int, ws *wsClient) {
			defer wg.Done()
			for n := 0; n < each; n++ {
				ws.send("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": string(rune('a'+i)) + string(rune('0'+n%10)), "kind": "text"})
			}
		}(i, ws)
	}
	wg.Wait()
	var orders [][]string
	for _, s := range []*wsClient{w[0], w[1], w[2], outside} {
		var ids []string
		last := 0.0
		for len(ids) < 2*each {
			m := payloadOf(s.until("chat_message"))["message"].(map[string]interface{})
			rev := m["revision"].(float64)
			if rev != last+1 {
				t.Fatalf("revision %v after %v", rev, last)
			}
			last = rev
			ids = append(ids, m["id"].(string))
		}
		orders = append(orders, ids)
	}
	hist := h.mustOK(h.do("GET", "/v1/parties/"+pid+"/messages", users[0].token, nil)).json(t)["messages"].([]interface{})
	for i, m := range hist {
		for _, o := range orders {
			if o[i] != m.(map[string]interface{})["id"] {
				t.Fatalf("message %d differs between members and history", i)
			}
		}
	}

	// What the sender reads when a send cannot be taken.
	pending := h.mustOK(h.do("POST", "/v1/assets", users[0].token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
		"kind": "image", "mime": "image/jpeg", "bytes": 3})).json(t)["asset"].(map[string]interface{})["id"].(string)
	image, _ := h.uploadImage(users[0])
	for _, c := range []struct {
		name, kind, asset, want string
	}{
		{"text with an asset", "text", image, "A text message can't carry an attachment."},
		{"image without one", "image", "", "Attach the photo or video first."},
		{"someone else's", "image", newID(), "That photo or video isn't available. Attach it again."},
		{"still uploading", "image", pending, "That photo or video is still uploading. Send it once it's done."},
		{"wrong kind", "video", image, "That attachment is a photo, not a video."},
	} {
		p := map[string]string{"party_id": pid, "operation_id": newID(), "body": "x", "kind": c.kind}
		if c.asset != "" {
			p["asset_id"] = c.asset
		}
		if m := w[0].request("chat_send", p); errMessage(m) != c.want {
			t.Errorf("%s: %v", c.name, m)
		}
	}

	op := newID()
	first := payloadOf(w[1].request("chat_clear", map[string]string{"party_id": pid, "operation_id": op}))
	again := payloadOf(w[1].request("chat_clear", map[string]string{"party_id": pid, "operation_id": op}))
	if first["revision"] != again["revision"] || first["revision"] != float64(2*each+1) {
		t.Fatalf("repeated clear: %v then %v", first, again)
	}
	outside.until("chat_cleared")
	outside.nothing("chat_cleared", 150*time.Millisecond)

	for _, s := range w {
		s.request("leave", map[string]string{"party_id": pid})
	}
	if m := w[0].request("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": "late", "kind": "text"}); errMessage(m) != "This hang is over, so its chat is closed." {
		t.Errorf("send after the hang: %v", m)
	}
}

// TestChatFloodIsLimitedPerMember: one member sending as fast as the socket goes gets a burst
// through and then a sentence per refused send, so everyone else's messages stay in the history;
// the others keep their own budget.
func TestChatFloodIsLimitedPerMember(t *testing.T) {
	h := newHarness(t)
	pid, _, users, w := threeInCall(h)
	send := func(i int, body string) map[string]interface{} {
		return w[i].request("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": body, "kind": "text"})
	}
	for _, body := range []string{"who's in?", "me"} {
		if m := send(0, body); m["kind"] != "chat_message" {
			t.Fatalf("send: %v", m)
		}
	}
	const flood = 2000
	start := time.Now()
	for n := 0; n < flood; n++ {
		w[1].send("chat_send", map[string]string{"party_id": pid, "operation_id": newID(), "body": fmt.Sprint("spam ", n), "kind": "text"})
	}
	ping := w[1].send("ping", map[string]int{"t": 1})
	accepted, refused := 0, 0
	for {
		m := w[1].next(5 * time.Second)
		if re, _ := m["re"].(float64); uint64(re) == ping {
			break
		}
		switch {
		case m["kind"] == "chat_message" && m["re"] != nil:
			accepted++
		case strings.HasPrefix(errMessage(m), "You're sending messages faster than anyone can read them."):
			refused++
		}
	}
	// The budget refills while the flood runs: at most the burst and what the elapsed time adds.
	burst, rate := h.s.tunables().ChatBurst, h.s.tunables().ChatPerSecond
	if most := burst + int(time.Since(start).Seconds()*float64(rate)) + 1; accepted < burst || accepted > most || accepted+refused != flood {
		t.Fatalf("%d sends taken and %d refused of %d; at most %d may be taken", accepted, refused, flood, most)
	}
	if m := send(2, "still here"); m["kind"] != "chat_message" {
		t.Fatalf("another member's send: %v", m)
	}
	hist := h.mustOK(h.do("GET", "/v1/parties/"+pid+"/messages", users[0].token, nil)).json(t)["messages"].([]interface{})
	var others []string
	for _, m := range hist {
		if m := m.(map[string]interface{}); m["sender_user_id"] != users[1].upper && m["sender_user_id"] != users[1].id {
			others = append(others, m["body"].(string))
		}
	}
	if len(hist) != accepted+3 || strings.Join(others, "|") != "who's in?|me|still here" {
		t.Fatalf("history of %d holds the others' %q", len(hist), others)
	}
}
