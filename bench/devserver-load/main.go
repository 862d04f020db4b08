// Command devserver-load is the devserver's load check: N concurrent WebSocket clients (200 by
// default) join parties in groups and exchange pings, with periodic leave/join rounds that make
// the server push party_state to every bound member, for a fixed time (30 s) on loopback. Every
// second party plays Trivia instead of rejoining: its members answer each question as it comes
// and its first member starts a new game from each podium. Each party also listens together: its
// first member starts a listening session and publishes its player once a second, the others
// send a room control every few seconds. It prints the request latency percentiles per kind and
// fails when anything was dropped: a request without its reply, an error reply, a socket that
// ended early, a room control that did not reach every other member once with the instant of its
// reply, or a listening state whose revision went back.
//
//	scripts/devserver-build --bench && build/bin/devserver-load [--clients 200] [--duration 30s]
//
// By default it starts build/bin/devserver itself (--test-api --quiet on a free port); with
// --url it uses a running devserver that has the control API on.
package main

import (
	"bufio"
	"bytes"
	crand "crypto/rand"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"math/rand"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"sort"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/gorilla/websocket"
)

var (
	clients      = flag.Int("clients", 200, "concurrent WebSocket clients")
	duration     = flag.Duration("duration", 30*time.Second, "how long the clients exchange pings")
	groupSize    = flag.Int("group", 4, "clients per party")
	pingInterval = flag.Duration("ping-interval", 100*time.Millisecond, "pause between a client's pings")
	rejoinEvery  = flag.Duration("rejoin-every", 5*time.Second, "each client leaves and joins its party this often (0 = never)")
	serverBin    = flag.String("server", "", "devserver binary to start (default: build/bin/devserver next to this program)")
	baseURL      = flag.String("url", "", "use a running devserver (with --test-api) instead of starting one")
	listen       = flag.Bool("listen", true, "each party listens together (music_sync from its leader, music_command from the others)")
	commandEvery = flag.Duration("command-every", 3*time.Second, "pause between a listener's room controls")
	gameEvery    = flag.Int("game-every", 2, "every Nth party plays Trivia instead of leaving and rejoining (0 = none)")
	gameScale    = flag.Float64("game-time-scale", 0.25, "the game parties' phase lengths, as a share of the real ones")
)

type sample struct {
	kind string
	d    time.Duration
}

type stats struct {
	mu       sync.Mutex
	samples  map[string][]time.Duration
	errors   int64
	dropped  int64
	closed   int64
	pushes   int64
	sent     int64
	received int64

	// Listening together: the instant of every room control as its sender's reply gave it, the
	// pushes of controls received, and what did not match.
	commands      sync.Map // command id -> execute_at_ms
	commandsSent  sync.Map // party id -> *int64 commands answered
	commandPushes sync.Map // party id -> *int64 command pushes received
	mismatched    int64    // a push whose instant differs from the reply's, or a control seen twice
	revisionBack  int64    // a listening state older than one already seen on that socket
}

func counter(m *sync.Map, key string) *int64 {
	v, _ := m.LoadOrStore(key, new(int64))
	return v.(*int64)
}

func (s *stats) add(kind string, d time.Duration) {
	s.mu.Lock()
	s.samples[kind] = append(s.samples[kind], d)
	s.mu.Unlock()
}

func main() {
	flag.Parse()
	url := *baseURL
	var cmd *exec.Cmd
	if url == "" {
		bin := *serverBin
		if bin == "" {
			exe, _ := os.Executable()
			bin = filepath.Join(filepath.Dir(exe), "devserver")
		}
		var addr string
		var err error
		cmd, addr, err = startServer(bin)
		if err != nil {
			fmt.Fprintln(os.Stderr, "devserver-load:", err)
			os.Exit(1)
		}
		defer func() {
			cmd.Process.Signal(os.Interrupt)
			cmd.Wait()
		}()
		url = "http://" + addr
	}
	code := run(url)
	if cmd != nil {
		cmd.Process.Signal(os.Interrupt)
		cmd.Wait()
	}
	os.Exit(code)
}

func startServer(bin string) (*exec.Cmd, string, error) {
	cmd := exec.Command(bin, "--listen", "127.0.0.1:0", "--test-api", "--quiet")
	cmd.Stderr = os.Stderr
	out, err := cmd.StdoutPipe()
	if err != nil {
		return nil, "", err
	}
	if err := cmd.Start(); err != nil {
		return nil, "", fmt.Errorf("start %s: %v", bin, err)
	}
	line, err := bufio.NewReader(out).ReadString('\n')
	if err != nil || !strings.HasPrefix(line, "listening on ") {
		cmd.Process.Kill()
		return nil, "", fmt.Errorf("devserver did not report its address: %q %v", line, err)
	}
	go io.Copy(io.Discard, out)
	return cmd, strings.TrimSpace(strings.TrimPrefix(line, "listening on ")), nil
}

func post(url string, body interface{}, out interface{}) error {
	data, _ := json.Marshal(body)
	res, err := http.Post(url, "application/json", bytes.NewReader(data))
	if err != nil {
		return err
	}
	defer res.Body.Close()
	b, _ := io.ReadAll(res.Body)
	if res.StatusCode != 200 {
		return fmt.Errorf("POST %s: %d %s", url, res.StatusCode, b)
	}
	if out != nil {
		return json.Unmarshal(b, out)
	}
	return nil
}

type member struct {
	id, token, party string
	game, starter    bool // plays Trivia; starts each game of its party
	leader           bool // starts the party's listening session
}

func run(base string) int {
	// Users, friendships and parties through the control API.
	var members []member
	for g := 0; g*(*groupSize) < *clients; g++ {
		var group []member
		for i := 0; i < *groupSize && len(members)+len(group) < *clients; i++ {
			var u struct {
				User  struct{ ID string } `json:"user"`
				Token string              `json:"token"`
			}
			if err := post(base+"/_test/users", map[string]interface{}{"display_name": fmt.Sprintf("load-%d-%d", g, i)}, &u); err != nil {
				fmt.Fprintln(os.Stderr, err)
				return 1
			}
			group = append(group, member{id: u.User.ID, token: u.Token})
		}
		var ids []string
		for _, m := range group[1:] {
			ids = append(ids, m.id)
		}
		var p struct{ ID string }
		if err := post(base+"/_test/parties", map[string]interface{}{"creator_user_id": group[0].id, "member_user_ids": ids}, &p); err != nil {
			fmt.Fprintln(os.Stderr, err)
			return 1
		}
		game := *gameEvery > 0 && g%*gameEvery == *gameEvery-1 && len(group) >= 2
		if game {
			// Games move on by the server's timer, faster than real ones so that several finish.
			if err := post(base+"/_test/games", map[string]interface{}{"party_id": p.ID, "time_scale": *gameScale}, nil); err != nil {
				fmt.Fprintln(os.Stderr, err)
				return 1
			}
		}
		for i := range group {
			group[i].party, group[i].game, group[i].starter = p.ID, game, game && i == 0
		}
		group[0].leader = true
		members = append(members, group...)
	}

	st := &stats{samples: map[string][]time.Duration{}}
	wsURL := "ws" + strings.TrimPrefix(base, "http") + "/v1/ws"
	var ready, wg, finished sync.WaitGroup
	start := make(chan struct{})
	ready.Add(len(members))
	finished.Add(len(members))
	setupFailed := int64(0)
	for _, m := range members {
		wg.Add(1)
		go func(m member) {
			defer wg.Done()
			client(wsURL, m, st, &ready, start, &setupFailed, &finished)
		}(m)
	}
	ready.Wait()
	if setupFailed > 0 {
		fmt.Fprintf(os.Stderr, "devserver-load: %d clients failed to connect or join\n", setupFailed)
	}
	t0 := time.Now()
	close(start)
	wg.Wait()
	elapsed := time.Since(t0)

	fmt.Printf("devserver-load: %d clients in %d parties, %.1f s on %s\n", len(members), (len(members)+*groupSize-1)/(*groupSize), elapsed.Seconds(), base)
	fmt.Printf("%-14s %9s %9s %9s %9s %9s %9s %9s\n", "kind", "count", "p50 ms", "p90 ms", "p99 ms", "p99.9 ms", "max ms", "req/s")
	var kinds []string
	for k := range st.samples {
		kinds = append(kinds, k)
	}
	sort.Strings(kinds)
	var all []time.Duration
	for _, k := range kinds {
		printRow(k, st.samples[k], elapsed)
		all = append(all, st.samples[k]...)
	}
	printRow("all", all, elapsed)
	fmt.Printf("requests sent %d, replies %d, pushes received %d, error replies %d, dropped %d, sockets ended early %d\n",
		st.sent, st.received, st.pushes, st.errors, st.dropped, st.closed)
	// Every room control reaches each other member of its party once (they stay connected).
	sizes := map[string]int64{}
	for _, m := range members {
		sizes[m.party]++
	}
	var commands, missing int64
	for party, n := range sizes {
		sent := atomic.LoadInt64(counter(&st.commandsSent, party))
		commands += sent
		missing += sent*(n-1) - atomic.LoadInt64(counter(&st.commandPushes, party))
	}
	if *listen {
		fmt.Printf("room controls %d, deliveries missing %d, instants mismatched or repeated %d, listening states going back %d\n",
			commands, missing, st.mismatched, st.revisionBack)
	}
	if st.dropped > 0 || st.errors > 0 || st.closed > 0 || setupFailed > 0 || st.sent != st.received ||
		missing != 0 || st.mismatched > 0 || st.revisionBack > 0 || (*listen && commands == 0) {
		fmt.Println("devserver-load: FAIL (something was dropped)")
		return 1
	}
	fmt.Println("devserver-load: ok, nothing dropped")
	return 0
}

func printRow(kind string, d []time.Duration, elapsed time.Duration) {
	if len(d) == 0 {
		return
	}
	sort.Slice(d, func(i, j int) bool { return d[i] < d[j] })
	pct := func(p float64) float64 {
		i := int(p * float64(len(d)-1))
		return float64(d[i].Microseconds()) / 1000
	}
	fmt.Printf("%-14s %9d %9.2f %9.2f %9.2f %9.2f %9.2f %9.0f\n", kind, len(d), pct(0.5), pct(0.9), pct(0.99), pct(0.999),
		float64(d[len(d)-1].Microseconds())/1000, float64(len(d))/elapsed.Seconds())
}

type pendingReq struct {
	kind    string
	at      time.Time
	done    chan struct{}
	payload json.RawMessage // the reply's
}

var playback = map[string]interface{}{"track_uri": "spotify:track:load", "track_name": "Load", "artist_name": "Bench",
	"album_name": nil, "duration_ms": 180000, "isrc": nil, "artwork_url": nil, "queue_uris": []string{}, "progress_ms": 0, "is_playing": true}

// musicEnvelope is what the client reads of a listening state or a room control.
type musicEnvelope struct {
	PartyID   string  `json:"party_id"`
	Revision  *uint64 `json:"revision"`
	CommandID string  `json:"command_id"`
	ExecuteAt int64   `json:"execute_at_ms"`
}

// client runs one socket: hello, join, then pings (and leave/join rounds) until the end.
func client(wsURL string, m member, st *stats, ready *sync.WaitGroup, start chan struct{}, failed *int64, finished *sync.WaitGroup) {
	// Every socket stays open until all are done sending, so that pushes still on their way count.
	sending := true
	stopSending := func() {
		if sending {
			sending = false
			finished.Done()
		}
	}
	defer stopSending()
	hdr := http.Header{"Authorization": {"Bearer " + m.token}}
	var c *websocket.Conn
	var err error
	for attempt := 0; attempt < 5; attempt++ {
		c, _, err = websocket.DefaultDialer.Dial(wsURL, hdr)
		if err == nil {
			break
		}
		time.Sleep(100 * time.Millisecond)
	}
	if err != nil {
		atomic.AddInt64(failed, 1)
		ready.Done()
		return
	}
	defer c.Close()
	var play func(raw json.RawMessage)
	var (
		mu      sync.Mutex
		seq     uint64
		pending = map[uint64]*pendingReq{}
		hello   = make(chan struct{})
		ending  int32
		readErr = make(chan struct{})
	)
	go func() {
		defer close(readErr)
		gotHello := false
		lastRevision := uint64(0)
		seenCommands := map[string]bool{}
		for {
			_, data, err := c.ReadMessage()
			if err != nil {
				if atomic.LoadInt32(&ending) == 0 {
					atomic.AddInt64(&st.closed, 1)
				}
				return
			}
			now := time.Now()
			var env struct {
				Kind    string          `json:"kind"`
				Re      *uint64         `json:"re"`
				Payload json.RawMessage `json:"payload"`
			}
			if json.Unmarshal(data, &env) != nil {
				continue
			}
			if env.Kind == "arcade_state" && m.game {
				play(env.Payload)
			}
			if !gotHello {
				gotHello = true
				if env.Kind == "hello" {
					close(hello)
				}
				continue
			}
			if env.Kind == "music_state" || env.Kind == "music_command" {
				var mp musicEnvelope
				json.Unmarshal(env.Payload, &mp)
				if mp.Revision != nil {
					if *mp.Revision < lastRevision {
						atomic.AddInt64(&st.revisionBack, 1)
					}
					lastRevision = *mp.Revision
				}
				if env.Kind == "music_command" && env.Re == nil {
					// The sender's reply is recorded first; a push that overtakes it waits a moment.
					deadlineCmd := time.Now().Add(2 * time.Second)
					at, ok := st.commands.Load(mp.CommandID)
					for !ok && time.Now().Before(deadlineCmd) {
						time.Sleep(time.Millisecond)
						at, ok = st.commands.Load(mp.CommandID)
					}
					if !ok || at.(int64) != mp.ExecuteAt || seenCommands[mp.CommandID] {
						atomic.AddInt64(&st.mismatched, 1)
					}
					seenCommands[mp.CommandID] = true
					atomic.AddInt64(counter(&st.commandPushes, m.party), 1)
				}
			}
			if env.Re == nil {
				atomic.AddInt64(&st.pushes, 1)
				continue
			}
			mu.Lock()
			p := pending[*env.Re]
			delete(pending, *env.Re)
			mu.Unlock()
			if p == nil {
				continue
			}
			atomic.AddInt64(&st.received, 1)
			if env.Kind == "error" {
				atomic.AddInt64(&st.errors, 1)
				fmt.Fprintf(os.Stderr, "devserver-load: %s: error %s\n", p.kind, env.Payload)
			}
			if env.Kind == "music_command" {
				var mp musicEnvelope
				json.Unmarshal(env.Payload, &mp)
				st.commands.Store(mp.CommandID, mp.ExecuteAt)
				atomic.AddInt64(counter(&st.commandsSent, m.party), 1)
			}
			p.payload = env.Payload
			st.add(p.kind, now.Sub(p.at))
			close(p.done)
		}
	}()
	var wmu sync.Mutex
	var request func(kind string, payload interface{}) *pendingReq
	// Trivia: answer each question once as it shows; the starter starts again from the podium.
	var answered, restarted string
	games := int32(0)
	play = func(raw json.RawMessage) {
		var st struct {
			Game *struct {
				RoundID      string `json:"round_id"`
				Phase        string `json:"phase"`
				Question     int    `json:"question"`
				YouArePlayer bool   `json:"you_are_player"`
				YourChoice   *int   `json:"your_choice"`
			} `json:"game"`
		}
		if json.Unmarshal(raw, &st) != nil || st.Game == nil || atomic.LoadInt32(&ending) != 0 {
			return
		}
		g := st.Game
		key := fmt.Sprintf("%s/%d", g.RoundID, g.Question)
		switch {
		case g.Phase == "question" && g.YouArePlayer && g.YourChoice == nil && answered != key:
			answered = key
			request("arcade_action", map[string]interface{}{"party_id": m.party, "round_id": g.RoundID,
				"action": map[string]interface{}{"type": "answer", "choice": g.Question % 4}})
		case g.Phase == "podium" && m.starter && restarted != g.RoundID && atomic.LoadInt32(&games) < 1000:
			restarted = g.RoundID
			atomic.AddInt32(&games, 1)
			request("arcade_start", map[string]interface{}{"party_id": m.party, "game": "trivia"})
		}
	}
	request = func(kind string, payload interface{}) *pendingReq {
		wmu.Lock()
		defer wmu.Unlock()
		mu.Lock()
		seq++
		s := seq
		p := &pendingReq{kind: kind, at: time.Now(), done: make(chan struct{})}
		pending[s] = p
		mu.Unlock()
		data, _ := json.Marshal(map[string]interface{}{"v": 3, "seq": s, "kind": kind, "payload": payload})
		atomic.AddInt64(&st.sent, 1)
		if err := c.WriteMessage(websocket.TextMessage, data); err != nil {
			return p
		}
		return p
	}
	wait := func(p *pendingReq) bool {
		select {
		case <-p.done:
			return true
		case <-time.After(10 * time.Second):
			return false
		case <-readErr:
			return false
		}
	}
	select {
	case <-hello:
	case <-time.After(10 * time.Second):
		atomic.AddInt64(failed, 1)
		ready.Done()
		return
	}
	session := ""
	join := func() bool {
		p := request("join", map[string]string{"party_id": m.party})
		if !wait(p) {
			return false
		}
		var pl struct {
			Party struct {
				LiveSession struct{ ID string } `json:"live_session"`
			} `json:"party"`
		}
		json.Unmarshal(p.payload, &pl)
		session = pl.Party.LiveSession.ID
		return true
	}
	if !join() || (*listen && m.leader &&
		!wait(request("music_start", map[string]interface{}{"party_id": m.party, "session_id": session, "provider": "spotify", "playback": playback}))) {
		atomic.AddInt64(failed, 1)
		ready.Done()
		return
	}
	ready.Done()
	<-start
	end := time.Now().Add(*duration)
	nextRejoin := time.Now().Add(*rejoinEvery)
	nextMusic := time.Now().Add(time.Second)
	if !m.leader {
		nextMusic = time.Now().Add(time.Duration(rand.Int63n(int64(*commandEvery))))
	}
	if m.starter {
		wait(request("arcade_start", map[string]interface{}{"party_id": m.party, "game": "trivia"}))
	}
	for time.Now().Before(end) {
		// The leader stays in the call: its leaving would end the party's listening session.
		if *rejoinEvery > 0 && !m.game && time.Now().After(nextRejoin) && !(*listen && m.leader) {
			nextRejoin = nextRejoin.Add(*rejoinEvery)
			wait(request("leave", map[string]string{"party_id": m.party}))
			join()
			continue
		}
		if *listen && time.Now().After(nextMusic) {
			if m.leader {
				nextMusic = nextMusic.Add(time.Second)
				wait(request("music_sync", map[string]interface{}{"party_id": m.party, "session_id": session, "playback": playback}))
			} else {
				nextMusic = nextMusic.Add(*commandEvery)
				wait(request("music_command", map[string]interface{}{"party_id": m.party, "session_id": session,
					"command_id": newUUID(), "action": "seek", "position_ms": rand.Intn(180000)}))
			}
			continue
		}
		p := request("ping", map[string]float64{"t": float64(time.Now().UnixNano()) / 1e9})
		if !wait(p) {
			break
		}
		time.Sleep(*pingInterval)
	}
	// Wait for replies still on their way, then count what never came.
	deadline := time.Now().Add(5 * time.Second)
	for time.Now().Before(deadline) {
		mu.Lock()
		n := len(pending)
		mu.Unlock()
		if n == 0 {
			break
		}
		time.Sleep(20 * time.Millisecond)
	}
	mu.Lock()
	atomic.AddInt64(&st.dropped, int64(len(pending)))
	mu.Unlock()
	stopSending()
	finished.Wait()
	time.Sleep(500 * time.Millisecond)
	atomic.StoreInt32(&ending, 1)
	c.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(1000, ""), time.Now().Add(time.Second))
	select {
	case <-readErr:
	case <-time.After(2 * time.Second):
	}
	_ = sample{}
}

func newUUID() string {
	var b [16]byte
	crand.Read(b[:])
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	return fmt.Sprintf("%x-%x-%x-%x-%x", b[0:4], b[4:6], b[6:8], b[8:10], b[10:])
}
