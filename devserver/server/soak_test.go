package server

import (
	"os"
	"os/exec"
	"runtime"
	"strings"
	"sync"
	"testing"
	"time"
)

// TestJoinLeaveSoak: 200 join/leave cycles of a two-member call on the server as the README's
// first command runs it (development sign-in, no control API). Each cycle opens new sockets,
// listens together and plays a turn of Sketch with a stroke, then both leave; every twentieth also
// sends media both ways through the forwarding unit. After a forced collection the heap at the
// end stays within 10 % of what it was at cycle 20, once the first calls have warmed every pool
// and cache, and no goroutine is left behind.
func TestJoinLeaveSoak(t *testing.T) {
	if testing.Short() {
		t.Skip("soak")
	}
	// The heap is the process's: the soak runs in a process of its own, so that nothing the tests
	// before it left to wind down counts at cycle 20.
	if os.Getenv("HOVELLA_SOAK_CHILD") == "" {
		cmd := exec.Command(os.Args[0], "-test.run=^TestJoinLeaveSoak$", "-test.v")
		cmd.Env = append(os.Environ(), "HOVELLA_SOAK_CHILD=1")
		out, err := cmd.CombinedOutput()
		for _, line := range strings.Split(string(out), "\n") {
			if _, said, ok := strings.Cut(line, "soak_test.go:"); ok {
				_, said, _ = strings.Cut(said, ": ")
				t.Log(said)
			}
		}
		if err != nil {
			t.Fatalf("the soak failed: %v\n%s", err, out)
		}
		return
	}
	h := newHarnessWith(t, Config{Quiet: true, DevAuth: true})
	signIn := func(name string) testUser {
		u := h.mustOK(h.do("POST", "/v1/auth/dev", "", map[string]string{"display_name": name})).json(t)
		id := u["user"].(map[string]interface{})["id"].(string)
		return testUser{id: id, upper: strings.ToUpper(id), token: u["token"].(string), name: name}
	}
	alice, bob := signIn("Alice"), signIn("Bob")
	invite := h.mustOK(h.do("POST", "/v1/friend-invites", alice.token, nil)).json(t)["token"].(string)
	h.mustOK(h.do("POST", "/v1/friend-invites/"+invite+"/accept", bob.token, nil))
	pid := h.mustOK(h.do("POST", "/v1/parties", alice.token, map[string]interface{}{"member_user_ids": []string{bob.upper}})).json(t)["id"].(string)
	h.mustOK(h.do("POST", "/v1/parties/"+pid+"/leave", alice.token, nil))

	// The runtime keeps every goroutine descriptor it ever made for reuse, so the heap grows with
	// the most goroutines alive at once (the peers' and the unit's come and go with each call).
	// Reaching more than a cycle needs before the baseline keeps that pool out of the comparison.
	var wg sync.WaitGroup
	release := make(chan struct{})
	for i := 0; i < 2048; i++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			<-release
		}()
	}
	close(release)
	wg.Wait()
	idle := runtime.NumGoroutine()

	heap := func() uint64 {
		eventually(t, "every socket, room, game and goroutine of the cycles is gone", func() bool {
			h.s.mu.Lock()
			conns, live, game := len(h.s.conns), h.s.parties[pid].Live != nil, h.s.games[pid].current(familyDrawing) != nil
			h.s.mu.Unlock()
			h.s.media.mu.Lock()
			rooms := len(h.s.media.rooms)
			h.s.media.mu.Unlock()
			return conns == 0 && rooms == 0 && !live && !game && runtime.NumGoroutine() <= idle
		})
		var ms runtime.MemStats
		runtime.GC()
		runtime.GC()
		runtime.ReadMemStats(&ms)
		return ms.HeapAlloc
	}
	ignore := func(func()) {} // each cycle ends its own peers: the test keeps nothing of them
	start := time.Now()
	var heap20 uint64
	const cycles = 200
	for cycle := 1; cycle <= cycles; cycle++ {
		a := openRTCPeer(t, h, alice, pid, ignore)
		b := openRTCPeer(t, h, bob, pid, ignore)
		if cycle%20 == 0 {
			a.publish()
			b.publish()
			eventually(t, "both hear and see each other", func() bool {
				return a.packets("a-"+bob.id) > 0 && a.packets("v-"+bob.id) > 0 && b.packets("a-"+alice.id) > 0 && b.packets("v-"+alice.id) > 0
			})
		}
		sid := payloadOf(a.ws.request("join", map[string]string{"party_id": pid}))["party"].(map[string]interface{})["live_session"].(map[string]interface{})["id"].(string)
		if m := a.ws.request("music_start", map[string]interface{}{"party_id": pid, "session_id": sid, "provider": "spotify", "playback": validPlayback()}); m["kind"] != "music_state" {
			t.Fatalf("cycle %d: music_start: %v", cycle, m)
		}
		g := payloadOf(a.ws.request("drawing_start", map[string]string{"party_id": pid}))["game"].(map[string]interface{})
		drawer, round := a, g["round_id"].(string)
		if g["you_are_drawer"] != true {
			drawer = b
		}
		if m := drawer.ws.request("drawing_choose", map[string]interface{}{"party_id": pid, "round_id": round, "choice": 0}); m["kind"] != "drawing_state" {
			t.Fatalf("cycle %d: drawing_choose: %v", cycle, m)
		}
		stroke := []interface{}{map[string]interface{}{"t": "s", "id": cycle, "c": 0, "w": 1, "p": []int{10, 20, 30, 40}}}
		drawer.ws.send("drawing_stroke", map[string]interface{}{"party_id": pid, "round_id": round, "turn": 1, "ops": stroke})
		drawer.ws.request("ping", map[string]int{"t": 1}) // the stroke is handled before the ping
		for _, p := range []*rtcPeer{a, b} {
			p.mu.Lock()
			p.holdOffers = true // the unit's offers after the first leave go unanswered
			p.mu.Unlock()
		}
		for _, p := range []*rtcPeer{a, b} {
			p.ws.request("leave", map[string]string{"party_id": pid})
			p.end()
		}
		switch cycle {
		case 20:
			heap20 = heap()
			t.Logf("cycle 20: heap %d KiB after %v", heap20>>10, time.Since(start))
		case cycles:
			end := heap()
			t.Logf("cycle %d: heap %d KiB after %v", cycles, end>>10, time.Since(start))
			if float64(end) > 1.1*float64(heap20) {
				t.Errorf("the heap grew from %d KiB at cycle 20 to %d KiB at cycle %d", heap20>>10, end>>10, cycles)
			}
			h.s.logMu.Lock()
			if n := len(h.s.connLog); n != 0 {
				t.Errorf("without the control API the socket log still holds %d entries", n)
			}
			h.s.logMu.Unlock()
		}
	}
}
