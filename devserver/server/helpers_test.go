package server

import (
	"bytes"
	"encoding/json"
	"io"
	"log"
	"net/http"
	"net/http/httptest"
	"os"
	"strings"
	"testing"
	"time"

	"github.com/gorilla/websocket"
)

// harness runs one server on loopback for a test.
type harness struct {
	t   *testing.T
	s   *Server
	ts  *httptest.Server
	url string
}

func newHarness(t *testing.T) *harness {
	t.Helper()
	cfg := Config{TestAPI: true, Quiet: true, DevAuth: true}
	if os.Getenv("HOVELLA_DEVSERVER_TEST_LOG") != "" {
		cfg.Quiet, cfg.Logger = false, log.New(os.Stderr, "", log.Lmicroseconds)
	}
	return newHarnessWith(t, cfg)
}

func newHarnessWith(t *testing.T, cfg Config) *harness {
	t.Helper()
	s := New(cfg)
	ts := httptest.NewUnstartedServer(s)
	s.ConfigureHTTPServer(ts.Config)
	ts.Listener = s.Listener(ts.Listener)
	ts.Start()
	h := &harness{t: t, s: s, ts: ts, url: ts.URL}
	t.Cleanup(func() {
		ts.CloseClientConnections()
		s.Close()
		ts.Close()
	})
	return h
}

type resp struct {
	status int
	body   []byte
	header http.Header
}

func (r resp) json(t *testing.T) map[string]interface{} {
	t.Helper()
	var m map[string]interface{}
	if err := json.Unmarshal(r.body, &m); err != nil {
		t.Fatalf("body is not a JSON object: %v: %s", err, r.body)
	}
	return m
}

func (r resp) list(t *testing.T) []interface{} {
	t.Helper()
	var m []interface{}
	if err := json.Unmarshal(r.body, &m); err != nil {
		t.Fatalf("body is not a JSON array: %v: %s", err, r.body)
	}
	return m
}

// errCode returns error.code of an error envelope, failing when the envelope is malformed.
func (r resp) errCode(t *testing.T) string {
	t.Helper()
	m := r.json(t)
	e, ok := m["error"].(map[string]interface{})
	if !ok {
		t.Fatalf("no error envelope: %s", r.body)
	}
	code, ok1 := e["code"].(string)
	_, ok2 := e["message"].(string)
	if !ok1 || !ok2 || code == "" {
		t.Fatalf("error envelope lacks code or message: %s", r.body)
	}
	return code
}

// do sends a request; body may be nil, a string (sent as is) or any value (JSON-encoded).
func (h *harness) do(method, path, token string, body interface{}, headers ...string) resp {
	h.t.Helper()
	var rd io.Reader
	ct := ""
	switch b := body.(type) {
	case nil:
	case string:
		rd = strings.NewReader(b)
		ct = "application/json"
	case []byte:
		rd = bytes.NewReader(b)
	default:
		data, _ := json.Marshal(b)
		rd = bytes.NewReader(data)
		ct = "application/json"
	}
	req, err := http.NewRequest(method, h.url+path, rd)
	if err != nil {
		h.t.Fatal(err)
	}
	if ct == "" && strings.HasPrefix(path, "/_test/") && method != "GET" {
		ct = "application/json" // the control API wants it on every changing request
	}
	if ct != "" {
		req.Header.Set("Content-Type", ct)
	}
	if token != "" {
		req.Header.Set("Authorization", "Bearer "+token)
	}
	for i := 0; i+1 < len(headers); i += 2 {
		req.Header.Set(headers[i], headers[i+1])
	}
	res, err := http.DefaultClient.Do(req)
	if err != nil {
		h.t.Fatal(err)
	}
	defer res.Body.Close()
	data, _ := io.ReadAll(res.Body)
	return resp{status: res.StatusCode, body: data, header: res.Header}
}

func (h *harness) mustOK(r resp) resp {
	h.t.Helper()
	if r.status < 200 || r.status > 299 {
		h.t.Fatalf("status %d: %s", r.status, r.body)
	}
	return r
}

type testUser struct {
	id, upper, token, name string
}

func (h *harness) user(name string, friendsWith ...testUser) testUser {
	h.t.Helper()
	return h.userWithPhone(name, "", friendsWith...)
}

// userWithPhone creates a user whose number (if any) is verified, as after a code sign-in.
func (h *harness) userWithPhone(name, phone string, friendsWith ...testUser) testUser {
	h.t.Helper()
	ids := []string{}
	for _, f := range friendsWith {
		ids = append(ids, f.id)
	}
	body := map[string]interface{}{"display_name": name, "friends_with": ids}
	if phone != "" {
		body["phone"] = phone
	}
	m := h.mustOK(h.do("POST", "/_test/users", "", body)).json(h.t)
	u := m["user"].(map[string]interface{})
	id := u["id"].(string)
	return testUser{id: id, upper: strings.ToUpper(id), token: m["token"].(string), name: name}
}

// ---- WebSocket client ---------------------------------------------------------------------

type wsClient struct {
	t    *testing.T
	c    *websocket.Conn
	seq  uint64
	msgs chan map[string]interface{}
	errc chan error
}

func (h *harness) dialRaw(token string) (*websocket.Conn, *http.Response, error) {
	u := "ws" + strings.TrimPrefix(h.url, "http") + "/v1/ws"
	hdr := http.Header{}
	if token != "" {
		hdr.Set("Authorization", "Bearer "+token)
	}
	return websocket.DefaultDialer.Dial(u, hdr)
}

// dial connects and reads in the background; it does not wait for hello.
func (h *harness) dial(token string) *wsClient {
	h.t.Helper()
	c, _, err := h.dialRaw(token)
	if err != nil {
		h.t.Fatalf("dial: %v", err)
	}
	w := &wsClient{t: h.t, c: c, msgs: make(chan map[string]interface{}, 100000), errc: make(chan error, 1)}
	go func() {
		for {
			_, data, err := c.ReadMessage()
			if err != nil {
				w.errc <- err
				close(w.msgs)
				return
			}
			var m map[string]interface{}
			if json.Unmarshal(data, &m) != nil {
				m = map[string]interface{}{"_raw": string(data)}
			}
			w.msgs <- m
		}
	}()
	h.t.Cleanup(func() { c.Close() })
	return w
}

// connect dials and expects "hello" first.
func (h *harness) connect(token string) *wsClient {
	h.t.Helper()
	w := h.dial(token)
	m := w.next(2 * time.Second)
	if m["kind"] != "hello" || m["v"] != float64(3) {
		h.t.Fatalf("first envelope is not hello v3: %v", m)
	}
	return w
}

func (w *wsClient) next(timeout time.Duration) map[string]interface{} {
	w.t.Helper()
	select {
	case m, ok := <-w.msgs:
		if !ok {
			w.t.Fatalf("socket closed: %v", <-w.errc)
		}
		return m
	case <-time.After(timeout):
		w.t.Fatalf("no envelope within %v", timeout)
	}
	return nil
}

// until returns the next envelope of kind, skipping others.
func (w *wsClient) until(kind string) map[string]interface{} {
	w.t.Helper()
	deadline := time.After(3 * time.Second)
	for {
		select {
		case m, ok := <-w.msgs:
			if !ok {
				w.t.Fatalf("socket closed while waiting for %s", kind)
			}
			if m["kind"] == kind {
				return m
			}
		case <-deadline:
			w.t.Fatalf("no %s within 3s", kind)
		}
	}
}

// nothing asserts that no envelope of kind arrives within d.
func (w *wsClient) nothing(kind string, d time.Duration) {
	w.t.Helper()
	deadline := time.After(d)
	for {
		select {
		case m, ok := <-w.msgs:
			if !ok {
				return
			}
			if m["kind"] == kind {
				w.t.Fatalf("unexpected %s: %v", kind, m)
			}
		case <-deadline:
			return
		}
	}
}

func (w *wsClient) sendRaw(s string) {
	w.t.Helper()
	if err := w.c.WriteMessage(websocket.TextMessage, []byte(s)); err != nil {
		w.t.Fatal(err)
	}
}

func (w *wsClient) send(kind string, payload interface{}) uint64 {
	w.t.Helper()
	w.seq++
	env := map[string]interface{}{"v": 3, "seq": w.seq, "kind": kind}
	if payload != nil {
		env["payload"] = payload
	}
	data, _ := json.Marshal(env)
	w.sendRaw(string(data))
	return w.seq
}

// request sends and waits for the envelope whose re is the request's seq.
func (w *wsClient) request(kind string, payload interface{}) map[string]interface{} {
	w.t.Helper()
	seq := w.send(kind, payload)
	deadline := time.After(3 * time.Second)
	for {
		select {
		case m, ok := <-w.msgs:
			if !ok {
				w.t.Fatalf("socket closed while waiting for the reply to %s", kind)
			}
			if re, ok := m["re"].(float64); ok && uint64(re) == seq {
				return m
			}
		case <-deadline:
			w.t.Fatalf("no reply to %s (seq %d) within 3s", kind, seq)
		}
	}
}

func payloadOf(m map[string]interface{}) map[string]interface{} {
	p, _ := m["payload"].(map[string]interface{})
	return p
}

func errMessage(m map[string]interface{}) string {
	if m["kind"] != "error" {
		return ""
	}
	s, _ := payloadOf(m)["message"].(string)
	return s
}

// closeCode waits for the socket's end and returns the close code the server sent.
func (w *wsClient) closeCode(timeout time.Duration) int {
	w.t.Helper()
	deadline := time.After(timeout)
	for {
		select {
		case _, ok := <-w.msgs:
			if !ok {
				err := <-w.errc
				if ce, ok := err.(*websocket.CloseError); ok {
					return ce.Code
				}
				return -1
			}
		case <-deadline:
			w.t.Fatalf("socket still open after %v", timeout)
		}
	}
}
