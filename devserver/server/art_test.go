package server

import (
	"bytes"
	"image/png"
	"os"
	"path/filepath"
	"testing"
)

// TestGameArt: each of the six games has its own picture, served without sign-in; anything
// else is a clear 404. HOVELLA_ART_DIR keeps the pictures for a look.
func TestGameArt(t *testing.T) {
	h := newHarness(t)
	seen := map[string]bool{}
	for _, slug := range []string{"drawing", "imposter", "headsup", "trivia", "quip", "wavelength"} {
		r := h.do("GET", "/v1/games/art/"+slug, "", nil)
		if r.status != 200 || r.header.Get("Content-Type") != "image/png" {
			t.Fatalf("%s: %d %s", slug, r.status, r.header.Get("Content-Type"))
		}
		img, err := png.Decode(bytes.NewReader(r.body))
		if err != nil || img.Bounds().Dx() != artWidth || img.Bounds().Dy() != artHeight {
			t.Fatalf("%s: not a %dx%d PNG: %v", slug, artWidth, artHeight, err)
		}
		if len(r.body) > 64<<10 || seen[string(r.body)] {
			t.Fatalf("%s: %d bytes, or the same picture as another game", slug, len(r.body))
		}
		seen[string(r.body)] = true
		if dir := os.Getenv("HOVELLA_ART_DIR"); dir != "" {
			os.WriteFile(filepath.Join(dir, slug+".png"), r.body, 0o644)
		}
	}
	for _, path := range []string{"/v1/games/art/chess", "/v1/games/art/", "/v1/games/art/..%2fdrawing"} {
		if r := h.do("GET", path, "", nil); r.status != 404 {
			t.Errorf("%s: %d %s", path, r.status, r.body)
		}
	}
}
