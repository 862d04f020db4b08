package server

import (
	"bufio"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"runtime"
	"sort"
	"strings"
	"sync"
	"syscall"
	"testing"
	"time"
)

// Resource limits: what one hostile client can make the server hold.

// slowBody opens a raw connection that sends a request's headers and the first byte of a
// body it announced as longer, then goes quiet.
func slowBody(t *testing.T, url, path string) net.Conn {
	t.Helper()
	c, err := net.Dial("tcp", strings.TrimPrefix(url, "http://"))
	if err != nil {
		t.Fatal(err)
	}
	fmt.Fprintf(c, "POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{", path)
	return c
}

// TestSlowBodiesAndConnectionCap: a body that does not arrive in time ends its connection
// (408), and connections beyond the cap are refused at once instead of piling up.
func TestSlowBodiesAndConnectionCap(t *testing.T) {
	h := newHarnessWith(t, Config{TestAPI: true, Quiet: true, MaxConnections: 8})
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"body_read_timeout_ms": 300}))
	http.DefaultClient.CloseIdleConnections()

	start := time.Now()
	c := slowBody(t, h.url, "/v1/auth/phone/start")
	defer c.Close()
	c.SetReadDeadline(time.Now().Add(5 * time.Second))
	res, err := http.ReadResponse(bufio.NewReader(c), nil)
	if err != nil || res.StatusCode != 408 {
		t.Fatalf("slow body: %v %v", res, err)
	}
	if took := time.Since(start); took > 3*time.Second {
		t.Fatalf("the slow body held the connection for %v", took)
	}

	// Fill the cap with quiet connections; the next one is refused with 503, and once they
	// are gone requests are served again.
	c.Close()
	ll := h.ts.Listener.(*limitListener)
	waitOpen := func(n int64) {
		t.Helper()
		for deadline := time.Now().Add(5 * time.Second); ll.OpenConnections() != n; time.Sleep(10 * time.Millisecond) {
			if time.Now().After(deadline) {
				t.Fatalf("open connections %d, want %d", ll.OpenConnections(), n)
			}
		}
	}
	waitOpen(0)
	var held []net.Conn
	for i := 0; i < 8; i++ {
		c, err := net.Dial("tcp", strings.TrimPrefix(h.url, "http://"))
		if err != nil {
			t.Fatal(err)
		}
		held = append(held, c)
	}
	waitOpen(8)
	extra, err := net.Dial("tcp", strings.TrimPrefix(h.url, "http://"))
	if err != nil {
		t.Fatal(err)
	}
	extra.SetReadDeadline(time.Now().Add(5 * time.Second))
	data, _ := io.ReadAll(extra)
	extra.Close()
	if !strings.HasPrefix(string(data), "HTTP/1.1 503") || !strings.Contains(string(data), "too_many_connections") {
		t.Fatalf("over the cap: %q", data)
	}
	for _, c := range held {
		c.Close()
	}
	deadline := time.Now().Add(3 * time.Second)
	for {
		res, err := http.Get(h.url + "/v1/health")
		if err == nil {
			res.Body.Close()
			if res.StatusCode == 200 {
				break
			}
		}
		if time.Now().After(deadline) {
			t.Fatalf("health after the cap cleared: %v %v", res, err)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// TestSocketsPerUserAndLazyQueue: a user's sockets are capped, and an idle socket holds no
// send queue.
func TestSocketsPerUserAndLazyQueue(t *testing.T) {
	h := newHarness(t)
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"max_sockets_per_user": 2}))
	alice, bob := h.user("Alice"), h.user("Bob")
	a1 := h.connect(alice.token)
	h.connect(alice.token)
	if _, res, err := h.dialRaw(alice.token); err == nil || res == nil || res.StatusCode != 429 {
		t.Fatalf("third socket of one user: %v %v", res, err)
	}
	h.connect(bob.token) // others are not affected
	a1.c.Close()
	deadline := time.Now().Add(3 * time.Second)
	for {
		c, _, err := h.dialRaw(alice.token)
		if err == nil {
			c.Close()
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("a slot frees when a socket closes: %v", err)
		}
		time.Sleep(20 * time.Millisecond)
	}
	// A socket drains and lets its queue go once what was sent to it is written; one just opened or
	// closed may still be writing its greeting, so the queues are given a moment to empty.
	deadline = time.Now().Add(3 * time.Second)
	for {
		held := heldQueues(h.s)
		if len(held) == 0 {
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("idle sockets hold queues: %v", held)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// TestSocketThatDoesNotReadIsClosed: frames for a socket whose client stops reading queue up to
// the byte bound; past it the socket is closed with 1008 and its queue let go, while a socket
// that reads the same frames stays open.
func TestSocketThatDoesNotReadIsClosed(t *testing.T) {
	h := newHarness(t)
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"send_queue_bytes": 1 << 20}))
	alice, bob := h.user("Alice"), h.user("Bob")
	stalled, _, err := h.dialRaw(alice.token) // never read
	if err != nil {
		t.Fatal(err)
	}
	defer stalled.Close()
	reader := h.connect(bob.token)
	h.s.mu.Lock()
	var conn int64
	for id := range h.s.userConns[alice.id] {
		conn = id
	}
	h.s.mu.Unlock()
	// Frames of stroke size, one push at a time, until the stalled socket's queue passes 1 MiB
	// beyond what the kernel buffers take (30 MB in all, far more than both).
	frame := map[string]interface{}{"party_id": newID(), "ops": []interface{}{map[string]interface{}{"t": "s", "id": 1, "p": make([]int, 50000)}}}
	sent := 0
	for ; sent < 300; sent++ {
		r := h.mustOK(h.do("POST", "/_test/ws/push", "", map[string]interface{}{"kind": "drawing_stroke", "payload": frame}))
		if len(r.json(t)["connections"].([]interface{})) < 2 {
			break // the stalled socket is closing and takes no more
		}
	}
	eventually(t, "the stalled socket is closed", func() bool {
		h.s.mu.Lock()
		defer h.s.mu.Unlock()
		return h.s.conns[conn] == nil
	})
	conns := h.mustOK(h.do("GET", "/_test/connections", "", nil)).json(t)["connections"].([]interface{})
	for _, c := range conns {
		if c := c.(map[string]interface{}); c["id"] == float64(conn) && (c["close_code_sent"] != float64(1008) || c["close_reason_sent"] != "send queue overflow") {
			t.Fatalf("closed as %v", c)
		}
	}
	for i := 0; i < sent; i++ {
		reader.until("drawing_stroke")
	}
	if m := reader.request("ping", map[string]int{"t": 1}); m["kind"] != "pong" {
		t.Fatalf("the reading socket: %v", m)
	}
	if held := heldQueues(h.s); len(held) != 0 {
		t.Fatalf("queues held after the frames were read: %v", held)
	}
}

// heldQueues describes each socket of s that holds a send queue.
func heldQueues(s *Server) []string {
	s.mu.Lock()
	defer s.mu.Unlock()
	var held []string
	for _, c := range s.conns {
		c.mu.Lock()
		if cap(c.queue) != 0 {
			held = append(held, fmt.Sprintf("socket %d holds a queue of %d", c.id, cap(c.queue)))
		}
		c.mu.Unlock()
	}
	return held
}

// TestChatOperationIdsFollowHistory: operation ids are kept only while their message is in
// the history (and clear ids no longer than the history length), so a long chat does not
// grow the server; a resend inside the history is still idempotent.
func TestChatOperationIdsFollowHistory(t *testing.T) {
	h := newHarness(t)
	h.s.mu.Lock()
	h.s.tun.ChatHistoryLimit = 5
	h.s.mu.Unlock()
	alice := h.user("Alice")
	pid := h.partyWith(alice)
	w := h.connect(alice.token)
	w.request("join", map[string]string{"party_id": pid})
	var ops []string
	for i := 0; i < 20; i++ {
		op := newID()
		ops = append(ops, op)
		if rep := w.request("chat_send", map[string]string{"party_id": pid, "operation_id": op, "body": fmt.Sprint("m", i), "kind": "text"}); rep["kind"] != "chat_message" {
			t.Fatalf("send %d: %v", i, rep)
		}
	}
	opCount := func() (int, int, uint64) {
		h.s.mu.Lock()
		defer h.s.mu.Unlock()
		p := h.s.parties[pid]
		return len(p.chatOps), len(p.clearOps), p.ChatRevision
	}
	if n, _, _ := opCount(); n != 5 {
		t.Fatalf("operation ids kept: %d, want the history's 5", n)
	}
	_, _, rev := opCount()
	again := w.request("chat_send", map[string]string{"party_id": pid, "operation_id": ops[19], "body": "m19", "kind": "text"})
	if _, _, r := opCount(); r != rev || payloadOf(again)["message"].(map[string]interface{})["body"] != "m19" {
		t.Fatalf("a resend inside the history must return the stored message: %v", again)
	}
	for i := 0; i < 12; i++ {
		w.request("chat_clear", map[string]string{"party_id": pid, "operation_id": newID()})
	}
	if n, clears, _ := opCount(); n != 0 || clears != 5 {
		t.Fatalf("after clears: %d send ids, %d clear ids", n, clears)
	}
}

// zeros is a reader of n zero bytes that holds no buffer of its own.
type zeros struct{ n int64 }

func (z *zeros) Read(p []byte) (int, error) {
	if z.n == 0 {
		return 0, io.EOF
	}
	if int64(len(p)) > z.n {
		p = p[:z.n]
	}
	for i := range p {
		p[i] = 0
	}
	z.n -= int64(len(p))
	return len(p), nil
}

// TestAssetsStreamToDiskWithinQuota: uploads go to files, not memory; each user's declared
// bytes are capped; removing an asset gives its bytes and files back; Close removes the
// blob directory.
func TestAssetsStreamToDiskWithinQuota(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	const size = 48 << 20
	declare := func(kind string, bytes int64) resp {
		return h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
			"kind": kind, "mime": kind + "/mp4", "bytes": bytes})
	}
	created := h.mustOK(declare("video", size)).json(t)
	aid := created["asset"].(map[string]interface{})["id"].(string)

	runtime.GC()
	var before, after runtime.MemStats
	runtime.ReadMemStats(&before)
	req, _ := http.NewRequest("PUT", h.url+"/v1/assets/"+aid+"/blob", &zeros{size})
	req.ContentLength = size
	req.Header.Set("Content-Type", "video/mp4")
	req.Header.Set("Authorization", "Bearer "+created["upload_token"].(string))
	res, err := http.DefaultClient.Do(req)
	if err != nil || res.StatusCode != 200 {
		t.Fatalf("upload: %v %v", res, err)
	}
	res.Body.Close()
	runtime.ReadMemStats(&after)
	if grew := after.TotalAlloc - before.TotalAlloc; grew > size/4 {
		t.Fatalf("a %d-byte upload allocated %d bytes: it must stream to disk", size, grew)
	}
	h.s.mu.Lock()
	path, dir := h.s.assets[aid].Path, h.s.blobDir
	h.s.mu.Unlock()
	if st, err := os.Stat(path); err != nil || st.Size() != size || filepath.Dir(path) != dir {
		t.Fatalf("blob file %s: %v %v", path, st, err)
	}
	dl := h.do("GET", "/v1/assets/"+aid+"/blob", created["download_token"].(string), nil)
	if dl.status != 200 || len(dl.body) != size {
		t.Fatalf("download: %d, %d bytes", dl.status, len(dl.body))
	}

	// The quota counts declared bytes, pending or ready.
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int64{"asset_quota_bytes": size + 1000}))
	h.mustOK(declare("image", 1000))
	if r := declare("image", 1); r.status != 413 || r.errCode(t) != "quota_exceeded" {
		t.Fatalf("over the quota: %d %s", r.status, r.body)
	}
	h.mustOK(h.do("DELETE", "/v1/assets/"+aid, alice.token, nil))
	if _, err := os.Stat(path); !os.IsNotExist(err) {
		t.Fatalf("the removed asset's file is still there: %v", err)
	}
	h.mustOK(declare("image", size))

	h.s.Close()
	if _, err := os.Stat(dir); !os.IsNotExist(err) {
		t.Fatalf("the blob directory outlives the server: %v", err)
	}
}

// TestContactIndexFollowsUploads: the number index that replaced the all-users scan gives the
// same counts, and a new upload replaces the old one in it.
func TestContactIndexFollowsUploads(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	bob := h.user("Bob", alice)
	carol := h.user("Carol")
	sync := func(u testUser, numbers ...string) map[string]interface{} {
		var cs []map[string]string
		for _, n := range numbers {
			cs = append(cs, map[string]string{"number": n, "name": "x"})
		}
		return h.mustOK(h.do("PUT", "/v1/contacts", u.token, map[string]interface{}{"contacts": cs})).json(t)
	}
	sync(bob, "+15550100001", "+15550100002")
	sync(carol, "+15550100001")
	got := sync(alice, "+15550100001", "+15550100002")["suggested_contacts"].([]interface{})
	want := map[string][2]float64{"+15550100001": {2, 1}, "+15550100002": {1, 1}} // registered, mutual
	for _, g := range got {
		m := g.(map[string]interface{})
		w := want[m["phone_e164"].(string)]
		if m["registered_contact_count"] != w[0] || m["mutual_count"] != w[1] {
			t.Fatalf("suggestion %v, want registered %v mutual %v", m, w[0], w[1])
		}
	}
	sync(bob, "+15550100003") // Bob's new upload drops the old numbers
	got = sync(alice, "+15550100001")["suggested_contacts"].([]interface{})
	if m := got[0].(map[string]interface{}); m["registered_contact_count"] != float64(1) || m["mutual_count"] != float64(0) {
		t.Fatalf("after Bob's new upload: %v", m)
	}
}

// TestContactUploadsHaveATotalCap: every account's contacts stay in memory, so past the cap an
// upload that would hold more is refused with a code; one that holds less (or a new book of the
// same account) still fits, and the server's count follows what is held.
func TestContactUploadsHaveATotalCap(t *testing.T) {
	h := newHarness(t)
	book := func(n int) []map[string]string {
		var cs []map[string]string
		for i := 0; i < n; i++ {
			cs = append(cs, map[string]string{"number": fmt.Sprintf("+1555010%04d", i), "name": "Pat Doe"})
		}
		return cs
	}
	cost := contactCost([]contactEntry{{Phone: "+15550100000", Name: "Pat Doe"}})
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int64{"contact_bytes": 25 * cost}))
	var users []testUser
	for i := 0; i < 3; i++ {
		users = append(users, h.user(fmt.Sprint("User ", i)))
	}
	upload := func(u testUser, n int) resp {
		return h.do("PUT", "/v1/contacts", u.token, map[string]interface{}{"contacts": book(n)})
	}
	held := func() int64 {
		h.s.mu.Lock()
		defer h.s.mu.Unlock()
		return h.s.contactBytes
	}
	h.mustOK(upload(users[0], 10))
	h.mustOK(upload(users[1], 10))
	if r := upload(users[2], 10); r.status != 507 || r.errCode(t) != "contacts_storage_full" {
		t.Fatalf("past the cap: %d %s", r.status, r.body)
	}
	if held() != 20*cost {
		t.Fatalf("%d bytes held, want %d", held(), 20*cost)
	}
	h.mustOK(upload(users[2], 5)) // 10 + 10 + 5: the cap
	h.mustOK(upload(users[1], 2)) // a smaller book makes room
	h.mustOK(upload(users[0], 15))
	h.mustOK(upload(users[2], 8))
	if r := upload(users[2], 9); r.status != 507 || held() != 25*cost {
		t.Fatalf("at the cap: %d, %d bytes held, want %d", r.status, held(), 25*cost)
	}
}

// TestContactUploadsHaveACapPerAccount: each account's contacts are capped beside the total, so
// a dozen accounts with the largest book they may keep leave room for everyone else; past its own
// cap an account is told so with a code of its own, and nothing of that book is held.
func TestContactUploadsHaveACapPerAccount(t *testing.T) {
	h := newHarness(t)
	cost := contactCost([]contactEntry{{Phone: "+15550100000", Name: "Pat Doe"}})
	perAccount := int(h.s.tun.ContactBytesPerUser / cost)
	book := func(n int) map[string]interface{} {
		cs := make([]map[string]string, 0, n)
		for i := 0; i < n; i++ {
			cs = append(cs, map[string]string{"number": fmt.Sprintf("+1555%07d", i), "name": "Pat Doe"})
		}
		return map[string]interface{}{"contacts": cs}
	}
	for i := 0; i < 12; i++ {
		u := h.user(fmt.Sprint("User ", i))
		if r := h.do("PUT", "/v1/contacts", u.token, book(perAccount+1)); r.status != 413 || r.errCode(t) != "contacts_account_full" {
			t.Fatalf("account %d past its cap: %d %s", i, r.status, r.body)
		}
		h.mustOK(h.do("PUT", "/v1/contacts", u.token, book(perAccount)))
	}
	h.mustOK(h.do("PUT", "/v1/contacts", h.user("Late").token, book(100)))
	h.s.mu.Lock()
	held := h.s.contactBytes
	h.s.mu.Unlock()
	if want := int64(12*perAccount+100) * cost; held != want {
		t.Fatalf("%d bytes held, want %d", held, want)
	}
}

// TestLogFileIsPrivateAndBounded: the log holds sign-in codes, so it is the owner's alone,
// also when it existed before with a wider mode, and it never passes twice its limit.
func TestLogFileIsPrivateAndBounded(t *testing.T) {
	path := filepath.Join(t.TempDir(), "devserver.log")
	if err := os.WriteFile(path, []byte("old\n"), 0o644); err != nil {
		t.Fatal(err)
	}
	lf, err := OpenLogFile(path, 1000)
	if err != nil {
		t.Fatal(err)
	}
	line := []byte(strings.Repeat("x", 99) + "\n")
	for i := 0; i < 100; i++ {
		if _, err := lf.Write(line); err != nil {
			t.Fatal(err)
		}
	}
	lf.Close()
	total := int64(0)
	for _, p := range []string{path, path + ".1"} {
		st, err := os.Stat(p)
		if err != nil {
			t.Fatal(err)
		}
		if st.Mode().Perm() != 0o600 {
			t.Fatalf("%s has mode %v", p, st.Mode().Perm())
		}
		total += st.Size()
	}
	if total > 2000 || total < 1000 {
		t.Fatalf("log files hold %d bytes for a limit of 1000", total)
	}
}

// TestLoadHoldsUnderHostileClients is the bounded load check: 1,000 signaling sockets stay
// under 100 MB, and with 2,000 connections trickling bodies the health check stays quick
// (median under 50 ms); the trickling connections are cut when their time is up.
func TestLoadHoldsUnderHostileClients(t *testing.T) {
	if testing.Short() {
		t.Skip("load check skipped in -short mode")
	}
	var lim syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &lim); err != nil || lim.Cur < 8192 {
		t.Skipf("needs 8192 open files, have %d", lim.Cur)
	}
	h := newHarness(t)
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"body_read_timeout_ms": 3000}))

	const sockets, slow = 1000, 2000
	var users []testUser
	for i := 0; i < sockets/10; i++ {
		users = append(users, h.user(fmt.Sprint("U", i)))
	}
	runtime.GC()
	var before runtime.MemStats
	runtime.ReadMemStats(&before)
	var clients []*wsClient
	for i := 0; i < sockets; i++ {
		clients = append(clients, h.connectLean(users[i%len(users)].token))
	}
	runtime.GC()
	var after runtime.MemStats
	runtime.ReadMemStats(&after)
	// Client and server share this process: the figure is an upper bound for the server.
	used := int64(after.HeapInuse+after.StackInuse) - int64(before.HeapInuse+before.StackInuse)
	t.Logf("%d sockets: %.1f MB (heap and stacks, both ends)", sockets, float64(used)/(1<<20))
	if used > 100<<20 {
		t.Fatalf("%d sockets hold %d MB", sockets, used>>20)
	}

	var conns []net.Conn
	for i := 0; i < slow; i++ {
		conns = append(conns, slowBody(t, h.url, "/v1/auth/phone/start"))
	}
	defer func() {
		for _, c := range conns {
			c.Close()
		}
	}()
	client := &http.Client{Transport: &http.Transport{}}
	defer client.CloseIdleConnections()
	var lat []time.Duration
	for i := 0; i < 40; i++ {
		t0 := time.Now()
		res, err := client.Get(h.url + "/v1/health")
		if err != nil {
			t.Fatal(err)
		}
		io.Copy(io.Discard, res.Body)
		res.Body.Close()
		lat = append(lat, time.Since(t0))
	}
	sort.Slice(lat, func(i, j int) bool { return lat[i] < lat[j] })
	t.Logf("health with %d slow bodies open: median %v, max %v", slow, lat[len(lat)/2], lat[len(lat)-1])
	if lat[len(lat)/2] > 50*time.Millisecond {
		t.Fatalf("health median %v with %d slow bodies open", lat[len(lat)/2], slow)
	}

	// Every trickling connection is answered 408 and closed once the body timeout passes.
	var wg sync.WaitGroup
	var mu sync.Mutex
	cut := 0
	for _, c := range conns {
		wg.Add(1)
		go func(c net.Conn) {
			defer wg.Done()
			c.SetReadDeadline(time.Now().Add(10 * time.Second))
			if res, err := http.ReadResponse(bufio.NewReader(c), nil); err == nil && res.StatusCode == 408 {
				mu.Lock()
				cut++
				mu.Unlock()
			}
		}(c)
	}
	wg.Wait()
	if cut != slow {
		t.Fatalf("%d of %d slow bodies were cut with 408", cut, slow)
	}
	for _, w := range clients {
		w.c.Close()
	}
}

// connectLean dials, reads the hello, and keeps nothing else (no reader, no buffer), so that
// many sockets measure the server rather than the test client.
func (h *harness) connectLean(token string) *wsClient {
	h.t.Helper()
	c, _, err := h.dialRaw(token)
	if err != nil {
		h.t.Fatalf("dial: %v", err)
	}
	_, data, err := c.ReadMessage()
	if err != nil || !strings.Contains(string(data), `"kind":"hello"`) {
		h.t.Fatalf("first frame: %s %v", data, err)
	}
	h.t.Cleanup(func() { c.Close() })
	return &wsClient{t: h.t, c: c}
}

// TestMultipartPartsOnDiskStayBounded: restarted multipart uploads that are never aborted do
// not pile up (the oldest beyond four goes, with its part files), and completing joins the
// part files into the content.
func TestMultipartPartsOnDiskStayBounded(t *testing.T) {
	h := newHarness(t)
	alice := h.user("Alice")
	h.mustOK(h.do("POST", "/_test/config", "", map[string]int{"multipart_part_size": 4}))
	created := h.mustOK(h.do("POST", "/v1/assets", alice.token, map[string]interface{}{"declaration_id": strings.ToUpper(newID()),
		"kind": "video", "mime": "video/mp4", "bytes": 6})).json(t)
	aid, up := created["asset"].(map[string]interface{})["id"].(string), created["upload_token"].(string)
	part := func(uid string, n int, data string) map[string]interface{} {
		return h.mustOK(h.do("PUT", fmt.Sprintf("/v1/assets/%s/multipart/parts/%d", aid, n), up, []byte(data),
			"X-Hovella-Multipart-Upload-ID", uid)).json(t)
	}
	var ids []string
	for i := 0; i < 7; i++ {
		uid := h.mustOK(h.do("POST", "/v1/assets/"+aid+"/multipart", up, nil)).json(t)["upload_id"].(string)
		part(uid, 1, "abcd")
		ids = append(ids, uid)
	}
	h.s.mu.Lock()
	open, dir := len(h.s.assets[aid].Multipart), h.s.blobDir
	h.s.mu.Unlock()
	files, _ := os.ReadDir(dir)
	if open != 4 || len(files) != 4 {
		t.Fatalf("open uploads %d, files %d; want 4 each", open, len(files))
	}
	if r := h.do("PUT", "/v1/assets/"+aid+"/multipart/parts/2", up, []byte("ef"), "X-Hovella-Multipart-Upload-ID", ids[0]); r.status != 404 {
		t.Fatalf("the dropped oldest upload: %d %s", r.status, r.body)
	}
	last := ids[len(ids)-1]
	e2 := part(last, 2, "ef")["etag"]
	h.mustOK(h.do("POST", "/v1/assets/"+aid+"/multipart/complete", up, map[string]interface{}{"upload_id": last, "parts": []map[string]interface{}{
		{"part_number": 1, "etag": "e2fc714c4727ee9395f324cd2e7f331f"}, {"part_number": 2, "etag": e2}}}))
	if dl := h.do("GET", "/v1/assets/"+aid+"/blob", created["download_token"].(string), nil); string(dl.body) != "abcdef" {
		t.Fatalf("joined content %q", dl.body)
	}
	if files, _ := os.ReadDir(dir); len(files) != 1 {
		t.Fatalf("after completion only the blob remains, found %d files", len(files))
	}
}

// BenchmarkContactSync uploads 20,000 contacts to a server whose 2,000 users hold 1,000
// contacts each (go test -bench ContactSync -run '^$'). With the number index the server lock
// is held for tens of milliseconds of it (reading the body takes most of the time, outside the
// lock); the scan it replaced compared every entry with every user's contacts under the lock.
func BenchmarkContactSync(b *testing.B) {
	s := New(Config{Quiet: true})
	defer s.Close()
	// The caps are not what this measures: 2,000 books of 1,000 pass the total.
	s.tun.ContactBytes, s.tun.ContactBytesPerUser = 1<<40, 16<<20
	s.mu.Lock()
	for i := 0; i < 2000; i++ {
		u := s.newUserLocked("user", fmt.Sprint("U", i), fmt.Sprintf("+1555%07d", i))
		var cs []contactEntry
		for j := 0; j < 1000; j++ {
			cs = append(cs, contactEntry{Phone: fmt.Sprintf("+1666%07d", (i*7+j)%50000), Name: "x"})
		}
		s.setContactsLocked(u, cs)
	}
	me := s.newUserLocked("user", "Me", "")
	tok := s.newSessionLocked(me.ID, time.Hour).Token
	s.mu.Unlock()
	var entries []string
	for j := 0; j < 20000; j++ {
		entries = append(entries, fmt.Sprintf(`{"number":"+1666%07d","name":"c"}`, j*3))
	}
	body := `{"contacts":[` + strings.Join(entries, ",") + `]}`
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		req, _ := http.NewRequest("PUT", "/v1/contacts", strings.NewReader(body))
		req.Header.Set("Content-Type", "application/json")
		req.Header.Set("Authorization", "Bearer "+tok)
		rec := &discardWriter{header: http.Header{}}
		s.ServeHTTP(rec, req)
		if rec.status != 200 {
			b.Fatalf("status %d", rec.status)
		}
	}
}

type discardWriter struct {
	header http.Header
	status int
}

func (w *discardWriter) Header() http.Header { return w.header }
func (w *discardWriter) WriteHeader(s int)   { w.status = s }
func (w *discardWriter) Write(p []byte) (int, error) {
	if w.status == 0 {
		w.status = 200
	}
	return len(p), nil
}

// TestFrameLogHoldsOnlyWhatItCounts: frames too large to keep whole are logged by their head,
// and the log holds no more than that head of each: a burst of large frames with the test API
// on leaves the heap within the log's bound, not the frames' size.
func TestFrameLogHoldsOnlyWhatItCounts(t *testing.T) {
	s := New(Config{TestAPI: true, Quiet: true})
	defer s.Close()
	c := &wsConn{s: s, id: 1, userID: "u"}
	frame := []byte(`{"kind":"chat_send","payload":{"text":"` + strings.Repeat("x", 1<<20-64) + `"}}`)
	heap := func() uint64 {
		var m runtime.MemStats
		runtime.GC()
		runtime.ReadMemStats(&m)
		return m.HeapAlloc
	}
	before := heap()
	const frames = 100
	for i := 0; i < frames; i++ {
		s.logFrame(c, "in", "chat_send", uint64(i+1), nil, frame)
	}
	grown := int64(heap()) - int64(before)
	s.logMu.Lock()
	held, counted := len(s.frameLog), s.frameLogBytes
	s.logMu.Unlock()
	if held != frames || len(s.frameLog[0].Text) != 4096 {
		t.Fatalf("the log holds %d entries, want %d heads of 4096 bytes", held, frames)
	}
	if grown > 4*counted+(1<<20) {
		t.Fatalf("%d frames of 1 MiB grew the heap by %d bytes; the log counts %d", frames, grown, counted)
	}
}
