package server

import (
	"strings"
	"testing"
	"time"
)

// table is a party whose members all joined the call over real sockets, with the party's games
// on manual timing (only nudges and /_test/games/next move them) and a fixed seed.
type table struct {
	t     *testing.T
	h     *harness
	pid   string
	u     []testUser
	w     []*wsClient
	round string
	// The newest state push of each kind per member, and whether latest has returned it yet.
	pushed []map[string]map[string]interface{}
	fresh  []map[string]bool
}

func newTable(t *testing.T, names ...string) *table {
	t.Helper()
	h := newHarness(t)
	tb := &table{t: t, h: h}
	for _, n := range names {
		tb.u = append(tb.u, h.user(n, tb.u...))
	}
	tb.pid = h.partyWith(tb.u[0], tb.u[1:]...)
	for _, u := range tb.u {
		w := h.connect(u.token)
		if m := w.request("join", map[string]string{"party_id": tb.pid}); m["kind"] != "party_state" {
			t.Fatalf("join: %v", m)
		}
		tb.w = append(tb.w, w)
		tb.pushed = append(tb.pushed, map[string]map[string]interface{}{})
		tb.fresh = append(tb.fresh, map[string]bool{})
	}
	h.mustOK(h.do("POST", "/_test/games", "", map[string]interface{}{"party_id": tb.pid, "manual": true, "seed": 7}))
	return tb
}

// req sends kind for member i with the party (and the current round, unless the payload names
// one or it is a start) filled in, and returns the reply.
func (tb *table) req(i int, kind string, payload map[string]interface{}) map[string]interface{} {
	tb.t.Helper()
	p := map[string]interface{}{"party_id": tb.pid}
	if !strings.HasSuffix(kind, "_start") {
		p["round_id"] = tb.round
	}
	for k, v := range payload {
		p[k] = v
	}
	return tb.request(i, kind, p)
}

// request sends and waits for the reply, keeping the state pushes that arrive meanwhile.
func (tb *table) request(i int, kind string, payload interface{}) map[string]interface{} {
	tb.t.Helper()
	seq := tb.w[i].send(kind, payload)
	for {
		m := tb.w[i].next(3 * time.Second)
		if re, ok := m["re"].(float64); ok && uint64(re) == seq {
			return m
		}
		tb.keep(i, m)
	}
}

func (tb *table) keep(i int, m map[string]interface{}) {
	if k, _ := m["kind"].(string); strings.HasSuffix(k, "_state") && m["re"] == nil {
		tb.pushed[i][k], tb.fresh[i][k] = m, true
	}
}

// ok runs a request that must succeed and returns the game in the reply (nil without one).
func (tb *table) ok(i int, kind string, payload map[string]interface{}) map[string]interface{} {
	tb.t.Helper()
	m := tb.req(i, kind, payload)
	if msg := errMessage(m); msg != "" || !strings.HasSuffix(m["kind"].(string), "_state") {
		tb.t.Fatalf("%s by %s: %v", kind, tb.u[i].name, m)
	}
	pl := payloadOf(m)
	if pl["party_id"] != tb.pid {
		tb.t.Fatalf("%s: reply for another party: %v", kind, m)
	}
	g, _ := pl["game"].(map[string]interface{})
	if g != nil && strings.HasSuffix(kind, "_start") {
		tb.round = g["round_id"].(string)
	}
	return g
}

func (tb *table) fails(i int, kind string, payload map[string]interface{}, want string) {
	tb.t.Helper()
	m := tb.req(i, kind, payload)
	if msg := errMessage(m); !strings.Contains(msg, want) {
		tb.t.Fatalf("%s by %s: want an error with %q, got %v", kind, tb.u[i].name, want, m)
	}
}

// view is member i's copy of the game (a nudge before the deadline changes nothing).
func (tb *table) view(i int, nudge string) map[string]interface{} {
	tb.t.Helper()
	return tb.ok(i, nudge, nil)
}

// next runs the game's next timed step now; expire only moves the deadline to now.
func (tb *table) next(expireOnly bool) {
	tb.t.Helper()
	tb.h.mustOK(tb.h.do("POST", "/_test/games/next", "", map[string]interface{}{"party_id": tb.pid, "expire_only": expireOnly}))
}

// latest returns the game of the newest push of kind to member i that it has not returned yet,
// waiting for one when there is none.
func (tb *table) latest(i int, kind string) map[string]interface{} {
	tb.t.Helper()
	// A ping's pong leaves the socket after every push queued before it.
	tb.request(i, "ping", map[string]float64{"t": 1})
	deadline := time.Now().Add(3 * time.Second)
	for {
		select {
		case n := <-tb.w[i].msgs:
			tb.keep(i, n)
		case <-time.After(10 * time.Millisecond):
			if tb.fresh[i][kind] {
				tb.fresh[i][kind] = false
				g, _ := payloadOf(tb.pushed[i][kind])["game"].(map[string]interface{})
				return g
			}
			if time.Now().After(deadline) {
				tb.t.Fatalf("no %s for %s within 3s", kind, tb.u[i].name)
			}
		}
	}
}

func (tb *table) leave(i int) {
	tb.t.Helper()
	if m := tb.request(i, "leave", map[string]string{"party_id": tb.pid}); m["kind"] != "party_state" {
		tb.t.Fatalf("leave: %v", m)
	}
}

func num(v interface{}) int { f, _ := v.(float64); return int(f) }

func scores(g map[string]interface{}) map[string]int {
	out := map[string]int{}
	for _, p := range g["players"].([]interface{}) {
		pm := p.(map[string]interface{})
		out[pm["display_name"].(string)] = num(pm["score"])
	}
	return out
}

func expectPhase(t *testing.T, g map[string]interface{}, phase string) {
	t.Helper()
	if g == nil || g["phase"] != phase {
		t.Fatalf("want phase %q, got %v", phase, g)
	}
}

// TestHeadsUpToPodium: turns in join order, the word only for the clue givers, marks scored for
// the guesser, a timed-out turn moved on by a nudge, and a member who leaves mid-turn dropped.
func TestHeadsUpToPodium(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	g := tb.ok(0, "arcade_start", map[string]interface{}{"game": "heads_up"})
	expectPhase(t, g, "ready")
	if g["kind"] != "heads_up" || num(g["turn"]) != 1 || num(g["turn_count"]) != 3 || g["guesser_user_id"] != tb.u[0].id ||
		g["you_are_player"] != true || g["started_by"] != tb.u[0].id || g["deadline_ms"] == nil || g["next_event_ms"] == nil {
		t.Fatalf("start: %v", g)
	}
	if pushed := tb.latest(1, "arcade_state"); pushed["round_id"] != tb.round || pushed["you_are_guesser"] != false {
		t.Fatalf("the others get their own view: %v", pushed)
	}
	tb.fails(1, "arcade_start", map[string]interface{}{"game": "trivia"}, "Heads Up is already running")
	tb.fails(1, "arcade_action", map[string]interface{}{"action": map[string]interface{}{"type": "mark", "correct": true, "word_index": 0}},
		"only while a turn is being played")

	tb.next(false)
	ann, ben := tb.view(0, "arcade_nudge"), tb.view(1, "arcade_nudge")
	expectPhase(t, ann, "playing")
	if _, has := ann["word"]; has || ann["you_are_guesser"] != true {
		t.Fatalf("the guesser never gets the word: %v", ann)
	}
	word, _ := ben["word"].(string)
	if word == "" || ben["category"] != ann["category"] {
		t.Fatalf("a clue giver sees the word: %v", ben)
	}
	mark := func(correct bool, idx int) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "mark", "correct": correct, "word_index": idx}}
	}
	tb.fails(0, "arcade_action", mark(true, 0), "guesser can't mark")
	tb.fails(1, "arcade_action", map[string]interface{}{"action": map[string]interface{}{"type": "answer", "choice": 1}}, "takes mark actions")
	tb.fails(1, "arcade_action", map[string]interface{}{"action": map[string]interface{}{"type": "mark", "correct": "yes", "word_index": 0}}, "correct")
	g = tb.ok(1, "arcade_action", mark(true, 0))
	if num(g["word_index"]) != 1 || num(g["turn_points"]) != 1 || scores(g)["Ann"] != 1 || g["word"] == word {
		t.Fatalf("after a got word: %v", g)
	}
	// A second tap on the same word (another clue giver, the same index) changes nothing.
	if g = tb.ok(2, "arcade_action", mark(true, 0)); num(g["word_index"]) != 1 || scores(g)["Ann"] != 1 {
		t.Fatalf("a stale mark must change nothing: %v", g)
	}
	tb.fails(2, "arcade_action", mark(true, 7), "Word 7 has not been shown yet")
	g = tb.ok(2, "arcade_action", mark(false, 1))
	if r := g["results"].([]interface{}); len(r) != 2 || r[0].(map[string]interface{})["word"] != word || r[1].(map[string]interface{})["correct"] != false {
		t.Fatalf("results: %v", g["results"])
	}

	// Nobody acts: once the deadline has passed, a nudge ends the turn.
	expectPhase(t, tb.view(0, "arcade_nudge"), "playing")
	tb.next(true)
	expectPhase(t, tb.view(0, "arcade_nudge"), "turn_end")
	tb.next(false)
	g = tb.view(0, "arcade_nudge")
	if g["phase"] != "ready" || num(g["turn"]) != 2 || g["guesser_user_id"] != tb.u[1].id || g["category"] == ann["category"] || num(g["turn_points"]) != 0 {
		t.Fatalf("turn 2: %v", g)
	}
	tb.next(false)

	// Cat leaves mid-turn: the game goes on without her turn.
	tb.leave(2)
	g = tb.latest(0, "arcade_state")
	if g["phase"] != "playing" || num(g["turn_count"]) != 2 || len(g["players"].([]interface{})) != 2 {
		t.Fatalf("after a leaver: %v", g)
	}
	tb.ok(0, "arcade_action", mark(true, 0))
	tb.next(false)
	tb.next(false)
	g = tb.view(0, "arcade_nudge")
	expectPhase(t, g, "podium")
	if s := scores(g); s["Ann"] != 1 || s["Ben"] != 1 || g["deadline_ms"] != nil {
		t.Fatalf("podium: %v", g)
	}
	tb.fails(0, "arcade_end", map[string]interface{}{"round_id": newID()}, "is over")
	if g = tb.ok(1, "arcade_end", nil); g != nil {
		t.Fatalf("an ended game is gone: %v", g)
	}
	if g = tb.latest(0, "arcade_state"); g != nil {
		t.Fatalf("the others hear the end: %v", g)
	}
}

func triviaAnswer(t *testing.T, g map[string]interface{}) int {
	t.Helper()
	for _, q := range triviaQuestions {
		if q.prompt == g["prompt"] {
			return q.correct
		}
	}
	t.Fatalf("unknown question %v", g["prompt"])
	return 0
}

// TestTriviaToPodium: answers once per question, an early reveal when all answered, streaks,
// a question that times out, and a leaver who does not hold up the reveal.
func TestTriviaToPodium(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	g := tb.ok(0, "arcade_start", map[string]interface{}{"game": "trivia"})
	expectPhase(t, g, "question")
	if num(g["question"]) != 1 || num(g["question_count"]) != triviaCount || len(g["options"].([]interface{})) != 4 {
		t.Fatalf("start: %v", g)
	}
	answer := func(c int) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "answer", "choice": c}}
	}
	right := triviaAnswer(t, g)
	wrong := (right + 1) % 4
	tb.fails(0, "arcade_action", answer(4), "Choice 4 is not one of the 4 options")
	if g = tb.ok(0, "arcade_action", answer(right)); num(g["your_choice"]) != right || g["phase"] != "question" {
		t.Fatalf("answered: %v", g)
	}
	tb.fails(0, "arcade_action", answer(wrong), "already answered")
	if g = tb.view(1, "arcade_nudge"); g["your_choice"] != nil || g["answered"].([]interface{})[0].(map[string]interface{})["answered"] != true {
		t.Fatalf("Ben's copy: %v", g)
	}
	tb.ok(1, "arcade_action", answer(wrong))
	g = tb.ok(2, "arcade_action", answer(right))
	expectPhase(t, g, "reveal")
	rv := g["reveal"].(map[string]interface{})
	res := rv["results"].([]interface{})
	if num(rv["correct_choice"]) != right || len(res) != 3 || num(res[0].(map[string]interface{})["gained"]) != 100 ||
		res[1].(map[string]interface{})["correct"] != false || num(g["your_streak"]) != 1 {
		t.Fatalf("reveal: %v", g)
	}
	tb.fails(1, "arcade_action", answer(right), "closed")

	// Question 2: Ann right again (a streak), nobody else answers; the nudge after the deadline reveals.
	tb.next(false)
	g = tb.view(0, "arcade_nudge")
	if num(g["question"]) != 2 || g["reveal"] != nil || g["your_choice"] != nil {
		t.Fatalf("question 2: %v", g)
	}
	tb.ok(0, "arcade_action", answer(triviaAnswer(t, g)))
	tb.next(true)
	g = tb.view(1, "arcade_nudge")
	expectPhase(t, g, "reveal")
	if s := scores(g); s["Ann"] != 250 || s["Cat"] != 100 {
		t.Fatalf("streak bonus: %v", s)
	}
	if _, has := g["reveal"].(map[string]interface{})["results"].([]interface{})[1].(map[string]interface{})["choice"]; has {
		t.Fatalf("no answer, no choice: %v", g["reveal"])
	}

	// Question 3: Cat leaves; the two left answer and the reveal comes at once.
	tb.next(false)
	tb.leave(2)
	g = tb.latest(0, "arcade_state")
	tb.ok(0, "arcade_action", answer(0))
	g = tb.ok(1, "arcade_action", answer(1))
	expectPhase(t, g, "reveal")
	if len(g["answered"].([]interface{})) != 2 {
		t.Fatalf("the leaver is dropped: %v", g)
	}
	for i := 0; i < 2*(triviaCount-3)+1; i++ {
		tb.next(false)
	}
	g = tb.view(0, "arcade_nudge")
	expectPhase(t, g, "podium")
	if num(g["question"]) != triviaCount {
		t.Fatalf("podium after the last question: %v", g)
	}
}

// TestTriviaPointsRewardSpeedAndStreaks: the sooner a right answer comes the more it gains, in
// steps of a fifth of the question's time, and a streak adds 50 a step up to three.
func TestTriviaPointsRewardSpeedAndStreaks(t *testing.T) {
	for _, c := range []struct {
		left   float64
		streak int
		want   int64
	}{
		{1, 0, 100}, {0.5, 0, 80}, {0.05, 0, 50}, {0, 0, 50}, {-0.2, 0, 50}, {1.3, 0, 100},
		{1, 1, 150}, {0.3, 2, 170}, {1, 3, 250}, {1, 7, 250},
	} {
		if got := triviaPoints(c.left, c.streak); got != c.want {
			t.Errorf("triviaPoints(%v, %d) = %d, want %d", c.left, c.streak, got, c.want)
		}
	}
}

// TestQuipToPodium: answers, votes (never one's own), results with points and the top answer,
// a prompt nobody answers, a leaver, and text limits.
func TestQuipToPodium(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	g := tb.ok(0, "arcade_start", map[string]interface{}{"game": "quip"})
	expectPhase(t, g, "writing")
	if num(g["prompt_count"]) != quipCount || g["prompt"] == "" || g["entries"] != nil {
		t.Fatalf("start: %v", g)
	}
	submit := func(s string) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "submit", "text": s}}
	}
	vote := func(n int) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "vote", "entry": n}}
	}
	tb.fails(0, "arcade_action", submit("   "), "Write an answer first")
	tb.fails(0, "arcade_action", submit(strings.Repeat("é", quipTextLimit+1)), "at most 100 characters")
	tb.fails(0, "arcade_action", submit("a\x00b"), "control characters")
	// 100 characters made of several code points each still fit.
	tb.ok(0, "arcade_action", submit(strings.Repeat("e\u0301", quipTextLimit)))
	if g = tb.ok(0, "arcade_action", submit("  A soup of regrets \n")); g["your_text"] != "A soup of regrets" {
		t.Fatalf("an answer can change while writing: %v", g)
	}
	tb.fails(0, "arcade_action", vote(1), "Voting is not open")
	tb.ok(1, "arcade_action", submit("Grandma's secrets"))
	g = tb.ok(2, "arcade_action", submit("Just water"))
	expectPhase(t, g, "voting")
	entries := g["entries"].([]interface{})
	if len(entries) != 3 {
		t.Fatalf("entries: %v", g)
	}
	own := func(i int) (mine, other int) {
		v := tb.view(i, "arcade_nudge")
		for _, e := range v["entries"].([]interface{}) {
			em := e.(map[string]interface{})
			if em["mine"] == true {
				mine = num(em["id"])
			} else if other == 0 {
				other = num(em["id"])
			}
		}
		return
	}
	annEntry, _ := own(0)
	benEntry, _ := own(1)
	tb.fails(0, "arcade_action", vote(annEntry), "your own answer")
	tb.fails(0, "arcade_action", vote(9), "There is no answer 9")
	tb.ok(0, "arcade_action", vote(benEntry))
	tb.ok(1, "arcade_action", vote(annEntry))
	g = tb.ok(2, "arcade_action", vote(annEntry))
	expectPhase(t, g, "results")
	first := g["results"].([]interface{})[0].(map[string]interface{})
	if first["author_user_id"] != tb.u[0].id || first["top"] != true || num(first["gained"]) != 200 || len(first["voter_user_ids"].([]interface{})) != 2 {
		t.Fatalf("results: %v", g["results"])
	}
	if s := scores(g); s["Ann"] != 200 || s["Ben"] != 100 || s["Cat"] != 0 {
		t.Fatalf("scores: %v", s)
	}

	// Prompt 2: nobody writes; nudges after the deadlines carry it to its results.
	tb.next(false)
	expectPhase(t, tb.view(0, "arcade_nudge"), "writing")
	tb.next(true)
	g = tb.view(1, "arcade_nudge")
	expectPhase(t, g, "results")
	if len(g["results"].([]interface{})) != 0 {
		t.Fatalf("no answers, no results: %v", g)
	}

	// Prompt 3: Cat leaves while writing; a game of three cannot go on with two: the podium.
	tb.next(false)
	tb.ok(0, "arcade_action", submit("Late"))
	tb.leave(2)
	g = tb.latest(1, "arcade_state")
	expectPhase(t, g, "podium")
	if num(g["prompt_number"]) != 3 || len(g["players"].([]interface{})) != 2 {
		t.Fatalf("podium: %v", g)
	}
}

// TestWavelengthToPodium: the target only for the psychic until the reveal, banded points, a
// turn without a clue, and a psychic who leaves.
func TestWavelengthToPodium(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	g := tb.ok(0, "arcade_start", map[string]interface{}{"game": "wavelength"})
	expectPhase(t, g, "clue")
	target := num(g["target"])
	if g["you_are_psychic"] != true || g["target"] == nil || g["left"] == "" || num(g["turn_count"]) != 3 {
		t.Fatalf("the psychic's copy: %v", g)
	}
	if b := tb.view(1, "arcade_nudge"); b["target"] != nil || b["you_are_psychic"] != false {
		t.Fatalf("a guesser's copy hides the target: %v", b)
	}
	dial := func(v int) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "dial", "value": v}}
	}
	clue := func(s string) map[string]interface{} {
		return map[string]interface{}{"action": map[string]interface{}{"type": "clue", "text": s}}
	}
	tb.fails(1, "arcade_action", dial(50), "Guesses are open only after the clue")
	tb.fails(1, "arcade_action", clue("mine"), "Only the psychic")
	tb.fails(0, "arcade_action", clue(strings.Repeat("x", clueTextLimit+1)), "at most 40 characters")
	g = tb.ok(0, "arcade_action", clue("Soup"))
	expectPhase(t, g, "guessing")
	tb.fails(0, "arcade_action", dial(target), "doesn't guess")
	tb.fails(1, "arcade_action", dial(101), "A dial value is 0 to 100")
	tb.ok(1, "arcade_action", dial(50))
	if b := tb.ok(1, "arcade_action", dial(target)); num(b["your_guess"]) != target || b["target"] != nil || b["clue"] != "Soup" {
		t.Fatalf("a guess can change until the reveal: %v", b)
	}
	far := target + 30
	if far > 100 {
		far = target - 30
	}
	g = tb.ok(2, "arcade_action", dial(far))
	expectPhase(t, g, "reveal")
	rv := g["reveal"].(map[string]interface{})
	if num(g["target"]) != target || num(rv["psychic_gained"]) != 2 || num(rv["results"].([]interface{})[0].(map[string]interface{})["gained"]) != 4 {
		t.Fatalf("reveal: %v", g)
	}

	// Turn 2: the psychic gives no clue; the nudge after the deadline reveals the turn.
	tb.next(false)
	g = tb.view(1, "arcade_nudge")
	if g["phase"] != "clue" || g["you_are_psychic"] != true {
		t.Fatalf("turn 2: %v", g)
	}
	tb.next(true)
	g = tb.view(0, "arcade_nudge")
	if g["phase"] != "reveal" || g["target"] == nil || len(g["reveal"].(map[string]interface{})["results"].([]interface{})) != 0 {
		t.Fatalf("a turn without a clue: %v", g)
	}

	// Turn 3: Cat, the psychic, leaves: her turn is revealed and the game ends on its podium.
	tb.next(false)
	tb.leave(2)
	expectPhase(t, tb.latest(0, "arcade_state"), "reveal")
	tb.next(false)
	g = tb.view(0, "arcade_nudge")
	expectPhase(t, g, "podium")
	if s := scores(g); s["Ann"] != 2 || s["Ben"] != 4 {
		t.Fatalf("podium: %v", s)
	}
}

// TestSketchToPodium: word choice for the drawer only, strokes relayed to everyone but the
// drawer, guesses with close and correct entries, points, timeouts and a drawer who leaves.
func TestSketchToPodium(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	annToo := tb.h.connect(tb.u[0].token) // the drawer's second socket
	annToo.request("join", map[string]string{"party_id": tb.pid})
	g := tb.ok(0, "drawing_start", nil)
	expectPhase(t, g, "choosing")
	if g["you_are_drawer"] != true || len(g["word_choices"].([]interface{})) != 3 || num(g["turn"]) != 1 || num(g["turn_count"]) != 3 {
		t.Fatalf("drawer's copy: %v", g)
	}
	if b := tb.view(1, "drawing_nudge"); b["word_choices"] != nil || b["word"] != nil {
		t.Fatalf("the guessers see no choices: %v", b)
	}
	tb.fails(1, "drawing_choose", map[string]interface{}{"choice": 0}, "Only the drawer")
	tb.fails(0, "drawing_choose", map[string]interface{}{"choice": 3}, "Choice 3 is not one of the 3 words")
	choice := 0 // a word long enough for a guess one letter off to count as close
	for i, w := range g["word_choices"].([]interface{}) {
		if len(w.(string)) > len(g["word_choices"].([]interface{})[choice].(string)) {
			choice = i
		}
	}
	g = tb.ok(0, "drawing_choose", map[string]interface{}{"choice": choice})
	word, _ := g["word"].(string)
	if g["phase"] != "drawing" || len(word) < 4 {
		t.Fatalf("drawing: %v", g)
	}
	b := tb.view(1, "drawing_nudge")
	if b["word"] != nil || b["masked_word"] != maskWord(word) {
		t.Fatalf("a guesser sees the mask: %v", b)
	}

	stroke := map[string]interface{}{"party_id": tb.pid, "round_id": tb.round, "turn": 1,
		"ops": []interface{}{map[string]interface{}{"t": "s", "id": 1, "c": 0, "w": 1, "p": []int{10, 20}}}}
	tb.w[0].send("drawing_stroke", stroke)
	for _, i := range []int{1, 2} {
		if got := payloadOf(tb.w[i].until("drawing_stroke")); got["round_id"] != tb.round {
			t.Fatalf("relay to %s: %v", tb.u[i].name, got)
		}
	}
	annToo.nothing("drawing_stroke", 150*time.Millisecond)
	tb.w[0].nothing("drawing_stroke", 10*time.Millisecond)
	// Only this turn's drawer draws.
	if m := tb.w[1].request("drawing_stroke", stroke); !strings.Contains(errMessage(m), "only this turn's drawer") {
		t.Fatalf("a guesser's stroke: %v", m)
	}
	if m := tb.w[0].request("drawing_stroke", with(stroke, "turn", 2)); !strings.Contains(errMessage(m), "turn 2 is over") {
		t.Fatalf("a stroke for another turn: %v", m)
	}
	tb.w[2].nothing("drawing_stroke", 50*time.Millisecond)

	close := []rune(word)
	close[len(close)-1] = 'q'
	tb.fails(0, "drawing_guess", map[string]interface{}{"text": word}, "You're drawing")
	tb.ok(1, "drawing_guess", map[string]interface{}{"text": "definitely not it"})
	g = tb.ok(1, "drawing_guess", map[string]interface{}{"text": string(close)})
	feed := g["feed"].([]interface{})
	if len(feed) != 2 || feed[0].(map[string]interface{})["kind"] != "guess" || feed[1].(map[string]interface{})["kind"] != "close" {
		t.Fatalf("feed: %v", feed)
	}
	g = tb.ok(1, "drawing_guess", map[string]interface{}{"text": "  " + strings.ToUpper(word) + " "})
	if g["word"] != word || g["masked_word"] != nil {
		t.Fatalf("a right guess earns the word: %v", g)
	}
	if last := g["feed"].([]interface{})[2].(map[string]interface{}); last["kind"] != "correct" || strings.Contains(last["text"].(string), word) {
		t.Fatalf("the correct entry hides the word: %v", last)
	}
	tb.fails(1, "drawing_guess", map[string]interface{}{"text": word}, "already got it")
	g = tb.ok(2, "drawing_guess", map[string]interface{}{"text": word})
	expectPhase(t, g, "turn_end")
	sum := g["turn_summary"].(map[string]interface{})
	if sum["word"] != word || len(sum["awards"].([]interface{})) != 3 {
		t.Fatalf("summary: %v", g)
	}
	if s := scores(g); s["Ben"] != 100 || s["Cat"] != 80 || s["Ann"] != 50 {
		t.Fatalf("scores: %v", s)
	}
	if m := tb.w[0].request("drawing_stroke", stroke); !strings.Contains(errMessage(m), "only while the drawer draws") {
		t.Fatalf("the canvas closes with the turn: %v", m)
	}

	// Turn 2 (Ben draws): nobody acts; nudges after each deadline pick the first word and end the turn.
	tb.next(false)
	g = tb.view(1, "drawing_nudge")
	choices := g["word_choices"].([]interface{})
	tb.next(true)
	g = tb.view(1, "drawing_nudge")
	if g["phase"] != "drawing" || g["word"] != choices[0] {
		t.Fatalf("the choice times out to the first word: %v", g)
	}
	tb.next(true)
	g = tb.view(0, "drawing_nudge")
	if g["phase"] != "turn_end" || len(g["turn_summary"].(map[string]interface{})["awards"].([]interface{})) != 0 {
		t.Fatalf("nobody got it: %v", g)
	}

	// Turn 3: Cat, the drawer, leaves while choosing: the game goes to its podium.
	tb.next(false)
	tb.leave(2)
	g = tb.latest(0, "drawing_state")
	expectPhase(t, g, "podium")
	if len(g["players"].([]interface{})) != 2 {
		t.Fatalf("podium: %v", g)
	}
	old := tb.round
	if g = tb.ok(0, "drawing_start", nil); g["phase"] != "choosing" || g["round_id"] == old {
		t.Fatalf("play again replaces the finished game: %v", g)
	}
}

// TestStrokeBounds: a stroke message's size and a member's message rate are bounded.
func TestStrokeBounds(t *testing.T) {
	tb := newTable(t, "Ann", "Ben")
	stroke := func(ops []interface{}) map[string]interface{} {
		return map[string]interface{}{"party_id": tb.pid, "round_id": newID(), "turn": 1, "ops": ops}
	}
	long := []interface{}{map[string]interface{}{"t": "p", "id": 1, "p": make([]int, strokeMaxOpInts+1)}}
	if m := tb.w[0].request("drawing_stroke", stroke(long)); !strings.Contains(errMessage(m), "at most 202") {
		t.Fatalf("a long op: %v", m)
	}
	many := make([]interface{}, strokeMaxOps+1)
	for i := range many {
		many[i] = map[string]interface{}{"t": "u"}
	}
	if m := tb.w[0].request("drawing_stroke", stroke(many)); !strings.Contains(errMessage(m), "at most 200 ops") {
		t.Fatalf("many ops: %v", m)
	}
	// A stroke that passes gets no reply; a refused one gets an error. A ping closes the batch.
	refusals := func(w *wsClient, n int) int {
		for i := 0; i < n; i++ {
			w.send("drawing_stroke", stroke([]interface{}{map[string]interface{}{"t": "u"}}))
		}
		seq := w.send("ping", map[string]float64{"t": 1})
		refused := 0
		for {
			m := w.next(3 * time.Second)
			if strings.Contains(errMessage(m), "too many strokes") {
				refused++
			} else if re, _ := m["re"].(float64); uint64(re) == seq {
				return refused
			}
		}
	}
	if n := refusals(tb.w[0], 2*strokeBurst); n == 0 || n > strokeBurst+5 {
		t.Fatalf("%d of %d strokes refused", n, 2*strokeBurst)
	}
	if n := payloadOf(tb.w[1].until("drawing_stroke")); n["party_id"] != tb.pid {
		t.Fatalf("Ann's strokes within the budget reach Ben: %v", n)
	}
	if n := refusals(tb.w[1], 1); n != 0 {
		t.Fatalf("another member has a budget of its own: %d refused", n)
	}
}

// TestStrokeBoardBounds: what a turn's canvas may hold, followed as the watchers build it: a
// stroke past its points, a board past its points and a turn past its ops each stop at the op
// that passes the bound (the ops before it still reach the others), with a code for the drawer;
// a clear makes room again.
func TestStrokeBoardBounds(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	round := newID()
	full := make([]int, strokeMaxOpInts) // 101 points
	// draw sends one message and returns the sender's error reply (nil when it was relayed
	// whole) and the ops that reached the watcher, once everything sent before has arrived.
	draw := func(drawer, watcher, turn int, ops []interface{}) (map[string]interface{}, []interface{}) {
		t.Helper()
		seq := tb.w[drawer].send("drawing_stroke", map[string]interface{}{"party_id": tb.pid, "round_id": round, "turn": turn, "ops": ops})
		var refused map[string]interface{}
		for ping := tb.w[drawer].send("ping", map[string]int{"t": 1}); ; {
			m := tb.w[drawer].next(3 * time.Second)
			if re, _ := m["re"].(float64); uint64(re) == seq {
				refused = payloadOf(m)
			} else if uint64(re) == ping {
				break
			}
		}
		var got []interface{}
		for ping := tb.w[watcher].send("ping", map[string]int{"t": 1}); ; {
			m := tb.w[watcher].next(3 * time.Second)
			if re, _ := m["re"].(float64); uint64(re) == ping {
				return refused, got
			}
			if m["kind"] == "drawing_stroke" {
				got = append(got, payloadOf(m)["ops"].([]interface{})...)
			}
		}
	}
	points := func(ops []interface{}) int {
		n := 0
		for _, op := range ops {
			n += len(op.(map[string]interface{})["p"].([]interface{})) / 2
		}
		return n
	}
	run := func(drawer, watcher, turn int, next func(msg int) []interface{}, code string) []interface{} {
		t.Helper()
		var relayed []interface{}
		for msg := 0; ; msg++ {
			ops := next(msg)
			refused, got := draw(drawer, watcher, turn, ops)
			relayed = append(relayed, got...)
			if refused != nil {
				if refused["code"] != code || len(got) >= len(ops) {
					t.Fatalf("turn %d, message %d: want %s and the ops before it relayed, got %v and %d of %d ops", turn, msg, code, refused, len(got), len(ops))
				}
				return relayed
			}
			if len(got) != len(ops) || msg > 30 {
				t.Fatalf("turn %d, message %d: %d of %d ops relayed, no refusal", turn, msg, len(got), len(ops))
			}
		}
	}

	// One stroke of 2020 points a message, until it is too long.
	relayed := run(0, 1, 1, func(msg int) []interface{} {
		ops := []interface{}{}
		for i := 0; i < 20; i++ {
			t := "p"
			if msg == 0 && i == 0 {
				t = "s"
			}
			ops = append(ops, map[string]interface{}{"t": t, "id": 7, "p": full})
		}
		return ops
	}, "stroke_too_long")
	if n := points(relayed); n > strokeMaxPoints || n <= strokeMaxPoints-101 {
		t.Fatalf("the stroke reached the watcher with %d points", n)
	}

	// New strokes of 101 points until the board is full; a clear makes room.
	id := 0
	strokes := func(int) []interface{} {
		ops := []interface{}{}
		for i := 0; i < 20; i++ {
			id++
			ops = append(ops, map[string]interface{}{"t": "s", "id": id, "c": 1, "w": 1, "p": full})
		}
		return ops
	}
	if n := points(run(1, 0, 2, strokes, "board_full")); n > strokeMaxBoardPoints || n <= strokeMaxBoardPoints-101 {
		t.Fatalf("the board reached the watcher with %d points", n)
	}
	if refused, got := draw(1, 0, 2, append([]interface{}{map[string]interface{}{"t": "x"}}, strokes(0)...)); refused != nil || len(got) != 21 {
		t.Fatalf("after a clear: %v, %d ops", refused, len(got))
	}

	// Undo after undo, until the turn has had its ops.
	undos := func(int) []interface{} {
		ops := make([]interface{}, strokeMaxOps)
		for i := range ops {
			ops[i] = map[string]interface{}{"t": "u"}
		}
		return ops
	}
	if n := len(run(2, 0, 3, undos, "too_many_stroke_ops")); n != strokeMaxTurnOps {
		t.Fatalf("%d ops relayed in the turn, want %d", n, strokeMaxTurnOps)
	}
}

// TestImposterRounds: one imposter without the word, the vote, the reveal, and leavers.
func TestImposterRounds(t *testing.T) {
	tb := newTable(t, "Ann", "Ben", "Cat")
	tb.ok(0, "game_start", nil)
	imp, word := -1, ""
	for i := range tb.u {
		g := tb.ok(i, "game_call_vote", nil) // opens the vote; calling it again changes nothing
		if g["phase"] != "voting" || g["category"] == "" {
			t.Fatalf("%s: %v", tb.u[i].name, g)
		}
		if g["you_are_imposter"] == true {
			if imp >= 0 || g["your_word"] != nil {
				t.Fatalf("one imposter, without the word: %v", g)
			}
			imp = i
		} else if w := g["your_word"].(string); word != "" && w != word {
			t.Fatalf("the crew share one word: %q and %q", w, word)
		} else {
			word = w
		}
	}
	if imp < 0 {
		t.Fatalf("no imposter")
	}
	voteFor := func(i, target int) map[string]interface{} {
		return tb.ok(i, "game_vote", map[string]interface{}{"vote_user_id": tb.u[target].id})
	}
	tb.fails(0, "game_vote", map[string]interface{}{"vote_user_id": tb.u[0].id}, "vote for yourself")
	tb.fails(0, "game_vote", map[string]interface{}{"vote_user_id": newID()}, "not playing")
	var g map[string]interface{}
	for i := range tb.u {
		target := imp
		if i == imp {
			target = (imp + 1) % 3
		}
		g = voteFor(i, target)
	}
	expectPhase(t, g, "reveal")
	rv := g["reveal"].(map[string]interface{})
	if rv["imposter_user_id"] != tb.u[imp].id || rv["secret_word"] != word || rv["crew_won"] != true || len(rv["votes"].([]interface{})) != 3 {
		t.Fatalf("reveal: %v", rv)
	}
	tb.fails(1, "game_vote", map[string]interface{}{"vote_user_id": tb.u[imp].id}, "round is over")

	// Play again: a new round; its imposter leaves and the crew win.
	g = tb.ok(1, "game_start", nil)
	if g["phase"] != "clues" || g["reveal"] != nil {
		t.Fatalf("a new round: %v", g)
	}
	tb.fails(0, "game_vote", map[string]interface{}{"vote_user_id": tb.u[1].id}, "call the vote first")
	imp = -1
	for i := range tb.u {
		view := g // the starter's copy came with the reply; the others' as a push
		if i != 1 {
			view = tb.latest(i, "game_state")
		}
		if view["round_id"] != tb.round {
			t.Fatalf("%s's copy of round 2: %v", tb.u[i].name, view)
		}
		if view["you_are_imposter"] == true {
			imp = i
		}
	}
	if imp < 0 {
		t.Fatalf("no imposter in round 2")
	}
	tb.leave(imp)
	g = tb.latest((imp+1)%3, "game_state")
	if g["phase"] != "reveal" || g["reveal"].(map[string]interface{})["crew_won"] != true {
		t.Fatalf("the imposter left: %v", g)
	}
}

// TestGameStartRules: starts need a live call, enough players and no game running; watchers
// and wrong rounds are refused, a member who joins later gets the game as a watcher.
func TestGameStartRules(t *testing.T) {
	tb := newTable(t, "Ann", "Ben")
	dan := tb.h.user("Dan", tb.u...)
	tb.h.mustOK(tb.h.do("POST", "/v1/parties/"+tb.pid+"/members", tb.u[0].token, map[string]string{"user_id": dan.upper}))
	tb.fails(0, "game_start", nil, "Imposter needs at least 3 people in the call; 2 are here")
	tb.fails(0, "arcade_start", map[string]interface{}{"game": "quip"}, "Quip needs at least 3 people")
	tb.fails(0, "arcade_nudge", map[string]interface{}{"round_id": newID()}, "No arcade game is running")
	tb.ok(0, "drawing_start", nil)
	tb.fails(1, "arcade_start", map[string]interface{}{"game": "trivia"}, "Sketch is already running")
	tb.fails(1, "drawing_choose", map[string]interface{}{"round_id": newID(), "choice": 0}, "is over")

	wd := tb.h.connect(dan.token)
	wd.request("join", map[string]string{"party_id": tb.pid})
	g, _ := payloadOf(wd.until("drawing_state"))["game"].(map[string]interface{})
	if g == nil || g["you_are_player"] != false || g["you_are_drawer"] != false {
		t.Fatalf("a late joiner watches: %v", g)
	}
	if m := wd.request("drawing_end", map[string]interface{}{"party_id": tb.pid, "round_id": tb.round}); !strings.Contains(errMessage(m), "Only the players") {
		t.Fatalf("a watcher ends the game: %v", m)
	}
	if m := wd.request("drawing_guess", map[string]interface{}{"party_id": tb.pid, "round_id": tb.round, "text": "cat"}); !strings.Contains(errMessage(m), "watching") {
		t.Fatalf("a watcher guesses: %v", m)
	}
	// The call ends: so does the game.
	tb.leave(0)
	tb.leave(1)
	wd.request("leave", map[string]string{"party_id": tb.pid})
	if r := tb.h.do("POST", "/_test/games/next", "", map[string]interface{}{"party_id": tb.pid}); r.status != 409 {
		t.Fatalf("the game outlived its call: %d %s", r.status, r.body)
	}
}

// TestGameTimersRunAlone: without nudges the server's own timer carries a game to its podium.
func TestGameTimersRunAlone(t *testing.T) {
	tb := newTable(t, "Ann", "Ben")
	tb.h.mustOK(tb.h.do("POST", "/_test/games", "", map[string]interface{}{"party_id": tb.pid, "manual": false, "time_scale": 0.001}))
	tb.ok(0, "arcade_start", map[string]interface{}{"game": "trivia"})
	deadline := time.After(5 * time.Second)
	for {
		select {
		case m := <-tb.w[1].msgs:
			if g, _ := payloadOf(m)["game"].(map[string]interface{}); m["kind"] == "arcade_state" && g["phase"] == "podium" {
				return
			}
		case <-deadline:
			t.Fatalf("no podium")
		}
	}
}

// TestGamesControlAPI: settings are checked, and nothing of it is served without the test API.
func TestGamesControlAPI(t *testing.T) {
	tb := newTable(t, "Ann", "Ben")
	for _, body := range []map[string]interface{}{{"party_id": tb.pid, "time_scale": 0}, {"party_id": tb.pid, "time_scale": 11}, {"party_id": tb.pid, "speed": 1}} {
		if r := tb.h.do("POST", "/_test/games", "", body); r.status != 400 {
			t.Errorf("%v: %d %s", body, r.status, r.body)
		}
	}
	if r := tb.h.do("POST", "/_test/games", "", map[string]interface{}{"party_id": newID()}); r.status != 404 {
		t.Errorf("unknown party: %d", r.status)
	}
	if r := tb.h.do("POST", "/_test/games/next", "", map[string]interface{}{"party_id": tb.pid}); r.status != 409 {
		t.Errorf("nothing to advance: %d", r.status)
	}
	m := tb.h.mustOK(tb.h.do("POST", "/_test/games", "", map[string]interface{}{"party_id": strings.ToUpper(tb.pid), "time_scale": 0.5})).json(t)
	if m["time_scale"] != 0.5 || m["manual"] != true || m["seed"] != float64(7) {
		t.Errorf("settings: %v", m)
	}
	// The same seed deals the same content.
	first := tb.ok(0, "arcade_start", map[string]interface{}{"game": "trivia"})["prompt"]
	tb.ok(0, "arcade_end", nil)
	if again := tb.ok(0, "arcade_start", map[string]interface{}{"game": "trivia"})["prompt"]; again != first {
		t.Errorf("seeded prompts differ: %v and %v", first, again)
	}

	off := newHarnessWith(t, Config{Quiet: true})
	if r := off.do("POST", "/_test/games", "", map[string]interface{}{"party_id": tb.pid}); r.status != 404 {
		t.Errorf("without the test API: %d", r.status)
	}
}

func TestGraphemes(t *testing.T) {
	for s, want := range map[string]int{"abc": 3, "e\u0301": 1, "👍🏽": 1, "🇫🇷🇩🇪": 2, "👩‍👩‍👧": 1, "": 0} {
		if got := graphemes(s); got != want {
			t.Errorf("graphemes(%q) = %d, want %d", s, got, want)
		}
	}
}
