-- One step of one case of the real-workstation test, run by ardour7-lua (see essai.sh):
-- VANTELOR_FORMAT (LV2 or VST3), VANTELOR_CANAUX (1 or 2), VANTELOR_DOSSIER (scratch folder),
-- VANTELOR_ETAPE:
--   creer    a session with one track and an empty region as long as the test signal;
--   regler   the test signal into the region's sources (the session still closed), then the
--            plug-in inserted, its defaults read through Ardour's controls, seuil and plage set
--            through them and read back, an export checked;
--   rouvrir  the saved session reopened: the same values, an export checked again;
--   automatiser  a second test signal into the sources (the session closed), then seuil
--            automated through Ardour (a step from -60 to -20 dB half-way, state Play), an
--            export, the session saved;
--   relire   the session reopened: the automation read back, an export again;
--   souple   (mono) a track without strict I/O added to it, left unsaved;
--   analyser the four exports checked, without a session.
-- VANTELOR_FORMAT may also be LV2+VST3: one session holding a track for each format, or SANS:
-- the same two tracks without a plug-in, which counts what goes wrong in Ardour alone. Each
-- track is then exported on its own, the other muted (its plug-in still runs meanwhile), into
-- export<n>-<track>.
-- Each step is its own process: Ardour 7.3 may hang restarting its engine in the same one.
-- Prints "RESULTAT OK" when every check passed.

io.stdout:setvbuf ("no")   -- what a crash leaves printed tells where it happened
local etape = os.getenv ("VANTELOR_ETAPE")
local mode = os.getenv ("VANTELOR_FORMAT")
local canaux = tonumber (os.getenv ("VANTELOR_CANAUX"))
local dossier = os.getenv ("VANTELOR_DOSSIER")
local config = os.getenv ("XDG_CONFIG_HOME") .. "/ardour7"

-- The session's tracks; format is the one of the track being worked on (nil: no plug-in).
local PISTES = { { nom = "piste", format = mode, suffixe = "" } }
if mode == "LV2+VST3" then
	PISTES = { { nom = "pisteLV2", format = "LV2", suffixe = "-LV2" }, { nom = "pisteVST3", format = "VST3", suffixe = "-VST3" } }
elseif mode == "SANS" then
	PISTES = { { nom = "pisteA", suffixe = "-A" }, { nom = "pisteB", suffixe = "-B" } }
end
local format = PISTES[1].format
local seule = #PISTES == 1
-- A check's label names the track when there are two.
local function titre (p, texte) return seule and texte or (p.nom .. " " .. texte) end

local FS = 48000
local N = 3 * FS
local SEUIL, PLAGE = -35.0, -30.0

-- The test signal: a 1 kHz tone at -60 dBFS under everything (below the threshold: gated),
-- two loud bursts at -12 dBFS that start at full height on a known sample (the onsets), and
-- a burst at -38 dBFS, which the default threshold (-40) would let through and ours does not.
local FORT, CALME, FOND = -12.0, -38.0, -60.0
local salves = { { 24000, 48000, FORT }, { 72000, 96000, CALME }, { 120000, 132000, FORT } }
local ATTAQUES = { 24000, 120000 }

local function amplitude (db) return 10 ^ (db / 20) end

local function signal (i)
	for _, s in ipairs (salves) do
		if i >= s[1] and i < s[2] then
			return amplitude (s[3]) * math.cos (2 * math.pi * 1000 * (i - s[1]) / FS)
		end
	end
	return amplitude (FOND) * math.sin (2 * math.pi * 1000 * i / FS)
end

local echecs = 0
local function verifier (ok, texte)
	print ((ok and "ok     " or "ECHEC  ") .. texte)
	if not ok then echecs = echecs + 1 end
end

local function ecrireFichier (chemin, texte)
	local f = assert (io.open (chemin, "w"))
	f:write (texte)
	f:close ()
end

-- Float 32-bit, 48 kHz WAV export, no normalisation, no trimming. The root element's name is
-- Ardour's; it is spliced in so the text below reads as a template.
local racineFormat = "ExportFormatSp" .. "ecification"
local function preparerExport ()
	os.execute ("mkdir -p '" .. config .. "/export'")
	ecrireFichier (config .. "/export/vantelor.format", [[<?xml version="1.0" encoding="UTF-8"?>
<]] .. racineFormat .. [[ name="Vantelor float 48k" id="6f1e2a9c-4b7d-4e0a-9a51-7d2c0b3e5f10" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="48000"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="false" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</]] .. racineFormat .. [[>
]])
	ecrireFichier (config .. "/export/vantelor.preset", [[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="3c8d5e71-0f2a-4b69-8e4d-2a7f6c1b9d03" name="Vantelor">
  <ExportFormat id="6f1e2a9c-4b7d-4e0a-9a51-7d2c0b3e5f10"/>
  <ExportFilename>
    <Folder relative="true" path="/export"/>
    <Field name="label" enabled="false"/>
    <Field name="session" enabled="false"/>
    <Field name="revision" enabled="false"/>
    <Field name="time" enabled="false" value="T_None"/>
    <Field name="date" enabled="false" value="D_None"/>
  </ExportFilename>
</ExportPreset>
]])
end

-- WAV chunks: format fields and where the samples are.
local function lireWav (chemin)
	local f = io.open (chemin, "rb")
	if not f then return nil, "cannot open " .. chemin end
	local tout = f:read ("a")
	f:close ()
	if tout:sub (1, 4) ~= "RIFF" or tout:sub (9, 12) ~= "WAVE" then return nil, "not a WAV file" end
	local w, pos = {}, 13
	while pos + 8 <= #tout do
		local id, taille = tout:sub (pos, pos + 3), string.unpack ("<I4", tout, pos + 4)
		if id == "fmt " then
			w.codage, w.canaux, w.frequence = string.unpack ("<I2I2I4", tout, pos + 8)
			w.bits = string.unpack ("<I2", tout, pos + 22)
			if w.codage == 0xFFFE then w.codage = string.unpack ("<I2", tout, pos + 32) end
		elseif id == "data" then
			w.debut, w.taille = pos + 8, taille
		end
		pos = pos + 8 + taille + (taille % 2)
	end
	w.octets = tout
	return w
end

-- Channel c (1-based) of a float WAV, as a Lua array.
local function canal (w, c)
	local s, pas = {}, 4 * w.canaux
	local n = w.taille // pas
	for i = 0, n - 1 do
		s[i] = string.unpack ("<f", w.octets, w.debut + i * pas + 4 * (c - 1))
	end
	s.n = n
	return s
end

local function niveauDb (s, debut, fin)
	local somme = 0
	for i = debut, fin - 1 do somme = somme + s[i] * s[i] end
	return 10 * math.log (math.max (somme / (fin - debut), 1e-30), 10)
end

local entree = {}
for i = 0, N - 1 do entree[i] = signal (i) end

-- The automation's signal: the same burst at -40 dBFS, between the two thresholds, in the
-- first half (passes), across the step (open, then closing after the hold) and in the second
-- half (gated), over a -72 dBFS tone that both thresholds gate.
local PAS, BAS, HAUT = N // 2, -60.0, -20.0
local MOYEN, FOND2 = -40.0, -72.0
local salves2 = { { 12000, 36000 }, { 48000, 100000 }, { 108000, 132000 } }
local entree2 = {}
for i = 0, N - 1 do
	entree2[i] = amplitude (FOND2) * math.sin (2 * math.pi * 1000 * i / FS)
	for _, s in ipairs (salves2) do
		if i >= s[1] and i < s[2] then entree2[i] = amplitude (MOYEN) * math.cos (2 * math.pi * 1000 * (i - s[1]) / FS) end
	end
end

-- The bounced region's sources are float WAV files: their samples are overwritten in place.
local function remplirSources (session, entree)
	local rep = session .. "/interchange/vantelor/audiofiles"
	local liste = io.popen ("ls '" .. rep .. "'")
	local fichiers = {}
	for nom in liste:lines () do
		if nom:match ("%.wav$") then fichiers[#fichiers + 1] = rep .. "/" .. nom end
	end
	liste:close ()
	verifier (#fichiers == canaux * #PISTES, "one source file per channel (" .. #fichiers .. ")")
	local echantillons = {}
	for i = 0, N - 1 do echantillons[#echantillons + 1] = string.pack ("<f", entree[i]) end
	local donnees = table.concat (echantillons)
	for _, chemin in ipairs (fichiers) do
		local w = assert (lireWav (chemin))
		verifier (w.codage == 3 and w.bits == 32 and w.taille == 4 * N, "source " .. chemin .. " is float, " .. N .. " samples")
		local f = assert (io.open (chemin, "r+b"))
		f:seek ("set", w.debut - 1)
		f:write (donnees)
		f:close ()
	end
end

-- Ardour's own control for a parameter, and the value it takes in Ardour's units: LV2
-- control ports carry the plug-in's values, VST3 parameters their normalised positions.
-- Each parameter's name in Ardour, its default, range and mid-knob value (nil: linear), in
-- the plug-in's units; the choice and the switches are 0 or 1.
local PARAMETRES = {
	{ "seuil", "Threshold", -40, -80, 0 }, { "plage", "Range", -40, -80, -6 }, { "ratio", "Ratio", 30, 1.5, 30, 4 },
	{ "attaque", "Attack", 1, 0.1, 50, 2 }, { "maintien", "Hold", 30, 0, 500, 50 }, { "relache", "Release", 150, 5, 2000, 150 },
	{ "hysteresis", "Hysteresis", 4, 0, 12 }, { "anticipation", "Lookahead", 2, 0, 5 }, { "detection", "Detection", 0, 0, 1 },
	{ "hpf", "SC HPF", 20, 20, 2000, 200 }, { "lpf", "SC LPF", 20000, 100, 20000, 1414 }, { "ecoute", "Key Listen", 0, 0, 1 },
	{ "externe", "SC Ext", 0, 0, 1 }, { "mix", "Mix", 100, 0, 100 }, { "sortie", "Output", 0, -12, 12 },
}
local NOMS, PAR_ID = {}, {}
for _, p in ipairs (PARAMETRES) do NOMS[p[1]] = p[2] PAR_ID[p[1]] = p end

local function simple (x) return (string.unpack ("<f", string.pack ("<f", x))) end

-- A value's normalised position as the plug-in computes it, in single precision: the skew
-- puts the mid-knob value at 0.5.
local function enUnitesArdour (id, v)
	if format == "LV2" then return v end
	local p = PAR_ID[id]
	local x = math.min (math.max ((v - p[4]) / (p[5] - p[4]), 0), 1)
	if not p[6] then return simple (x) end
	return simple (x ^ simple (math.log (0.5) / math.log ((p[6] - p[4]) / (p[5] - p[4]))))
end

-- And back, for the messages.
local function enUnitesGreffon (id, a)
	if format == "LV2" then return a end
	local p = PAR_ID[id]
	local x = p[6] and a ^ (1 / simple (math.log (0.5) / math.log ((p[6] - p[4]) / (p[5] - p[4])))) or a
	return p[4] + x * (p[5] - p[4])
end

-- What Ardour reads checked against a value in the plug-in's units: LV2 ports to a thousandth
-- of the value, VST3 positions to single precision.
local function lit (id, lu, attendu)
	local a = enUnitesArdour (id, attendu)
	if format == "LV2" then return math.abs (lu - a) < 1e-3 * math.max (1, math.abs (a)) end
	return math.abs (lu - a) < 1e-6
end

local function controle (proc, id)
	local a = proc:to_automatable ()
	for param in a:all_automatable_params ():iter () do
		local ac = a:automation_control (param, false)
		if not ac:isnil () then
			local nom = ac:name ()
			if nom == NOMS[id] or nom == "property-urn:quilmar:vantelor:" .. id then return ac end
		end
	end
	return nil
end

local function greffon (piste)
	for i = 0, 16 do
		local p = piste:nth_plugin (i)
		if p:isnil () then break end
		if p:display_name ():find ("Vantelor") then return p end
	end
	return nil
end

local function lireValeurs (proc, etape)
	for _, id in ipairs ({ "seuil", "plage" }) do
		local ac = controle (proc, id)
		verifier (ac ~= nil, etape .. ": Ardour shows a control for " .. id)
		if ac then
			local attendu = id == "seuil" and SEUIL or PLAGE
			local lu = ac:get_value ()
			verifier (lit (id, lu, attendu), string.format ("%s: Ardour reads %s = %.7g, %.3f in the plug-in's units (expected %.3f)",
			                                                etape, id, lu, enUnitesGreffon (id, lu), attendu))
		end
	end
end

-- The plug-in's own values, from the state Ardour last saved for it in the session: the
-- parameter XML that the framework wraps after "VC2!" and a length. The LV2 keeps it in a
-- state file, in the framework's text form of a memory block ("size." then 6 bits a
-- character, low bits first); the VST3 in the session file (see base64).
local ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

local function parametresXml (texte)
	local valeurs = {}
	for id, v in texte:gmatch ('<PARAM id="([^"]+)" value="([^"]+)"/>') do valeurs[id] = tonumber (v) end
	return valeurs
end

local function decoderEtat (texte)
	local point = texte:find (".", 1, true)
	if not point then return {} end
	local taille = tonumber (texte:sub (1, point - 1)) or 0
	local octets = {}
	for i = 1, taille do octets[i] = 0 end
	local bit = 0
	for k = point + 1, #texte do
		local v = ALPHABET:find (texte:sub (k, k), 1, true)
		if v then
			v = v - 1
			for b = 0, 5 do
				local o = bit // 8 + 1
				if (v >> b) & 1 == 1 and o <= taille then octets[o] = octets[o] | (1 << (bit % 8)) end
				bit = bit + 1
			end
		end
	end
	local car = {}
	for i = 1, taille do car[i] = string.char (octets[i]) end
	return parametresXml (table.concat (car))
end

-- The VST3's state, in the session file: Ardour's base64 of the plug-in's own bytes.
local BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64 (texte)
	local octets, reserve, bits = {}, 0, 0
	for c in texte:gmatch ("[%w+/]") do
		reserve = (reserve << 6) | (BASE64:find (c, 1, true) - 1)
		bits = bits + 6
		if bits >= 8 then
			bits = bits - 8
			octets[#octets + 1] = string.char ((reserve >> bits) & 0xFF)
			reserve = reserve & ((1 << bits) - 1)
		end
	end
	return table.concat (octets)
end

local function valeursDuGreffon (session)
	if format == "VST3" then
		local f = io.open (session .. "/vantelor.ardour", "r")
		if not f then return {} end
		local xml = f:read ("a")
		f:close ()
		return parametresXml (base64 (xml:match ("<chunk>([^<]+)</chunk>") or ""))
	end
	local liste = io.popen ("ls -t '" .. session .. "'/plugins/*/state*/state.ttl 2>/dev/null")
	local chemin = liste:read ("l")
	liste:close ()
	if not chemin then return {} end
	local f = io.open (chemin, "r")
	local ttl = f:read ("a")
	f:close ()
	return decoderEtat (ttl:match ('StateString>%s*"([^"]+)"') or "")
end

local function verifierGreffon (session, etape)
	local v = valeursDuGreffon (session)
	verifier (v.seuil ~= nil and math.abs (v.seuil - SEUIL) < 1e-3 and v.plage ~= nil and math.abs (v.plage - PLAGE) < 1e-3,
	          string.format ("%s: the plug-in holds seuil %s, plage %s", etape, tostring (v.seuil), tostring (v.plage)))
end

-- Ardour writes the export; the analysis runs in a later step, in a process without a session:
-- Ardour 7.3's threads are still busy after an export returns, and heavy Lua work alongside
-- them has been seen to corrupt its heap.
local function exporterUne (etape, numero, suffixe)
	local dossierExport = dossier .. "/export" .. numero .. suffixe
	os.execute ("rm -rf '" .. dossierExport .. "' && mkdir -p '" .. dossierExport .. "'")
	local ex = Session:simple_export ()
	ex:set_name ("sortie")
	verifier (ex:set_preset ("3c8d5e71-0f2a-4b69-8e4d-2a7f6c1b9d03"), etape .. ": export preset found")
	ex:set_folder (dossierExport)
	ex:set_range (0, N)
	verifier (ex:run_export (), etape .. ": export ran")
	-- Gone while the session lives: collected later, after the session has closed, it
	-- frees what the session already freed.
	ex = nil
	collectgarbage ()
	collectgarbage ()
end

-- Every track's export: alone, or each with the others muted.
local function exporter (etape, numero)
	if seule then return exporterUne (etape, numero, "") end
	local NoGroup = PBD.GroupControlDisposition.NoGroup
	for _, p in ipairs (PISTES) do
		for _, autre in ipairs (PISTES) do
			Session:route_by_name (autre.nom):mute_control ():set_value (autre == p and 0 or 1, NoGroup)
		end
		ARDOUR.LuaAPI.usleep (100000)
		exporterUne (titre (p, etape), numero, p.suffixe)
	end
	for _, p in ipairs (PISTES) do Session:route_by_name (p.nom):mute_control ():set_value (0, NoGroup) end
	ARDOUR.LuaAPI.usleep (100000)
end

-- The export's WAV file, read and checked for its format; nil when missing.
local function lireExport (etape, numero, suffixe)
	local dossierExport = dossier .. "/export" .. numero .. (suffixe or "")
	local liste = io.popen ("ls '" .. dossierExport .. "' 2>/dev/null")
	local fichier = nil
	for nom in liste:lines () do
		if nom:match ("%.wav$") then fichier = dossierExport .. "/" .. nom end
	end
	liste:close ()
	verifier (fichier ~= nil, etape .. ": export wrote a WAV file")
	if not fichier then return end
	local w, erreur = lireWav (fichier)
	verifier (w ~= nil, etape .. ": export readable " .. (erreur or ""))
	if not w then return end
	verifier (w.codage == 3 and w.bits == 32 and w.frequence == FS,
	          string.format ("%s: export is float %d-bit %d Hz (codage %d)", etape, w.bits, w.frequence, w.codage))
	verifier (w.taille // (4 * w.canaux) == N, string.format ("%s: export holds %d samples", etape, w.taille // (4 * w.canaux)))
	return w
end

-- Returns each channel's gain through the open gate, in dB.
local function analyser (etape, numero, suffixe)
	local w = lireExport (etape, numero, suffixe)
	if not w then return {} end
	local ouverts = {}
	for c = 1, w.canaux do
		local s = canal (w, c)
		local t = etape .. ", channel " .. c
		local finis, pic = true, 0
		for i = 0, s.n - 1 do
			local x = s[i]
			if x ~= x or x == math.huge or x == -math.huge then finis = false end
			pic = math.max (pic, math.abs (x))
		end
		verifier (finis, t .. ": no NaN or infinity")
		verifier (pic > 0.05, string.format ("%s: not silent (peak %.4f)", t, pic))

		-- Gains relative to the open gate, so that the pan law drops out.
		local ouvert = niveauDb (s, 36000, 48000) - niveauDb (entree, 36000, 48000)
		ouverts[c] = ouvert
		local fond = niveauDb (s, 12000, 23000) - niveauDb (entree, 12000, 23000) - ouvert
		local calme = niveauDb (s, 84000, 96000) - niveauDb (entree, 84000, 96000) - ouvert
		print (string.format ("mesure %s: open %.2f dB, gated background %.2f dB, -38 dBFS burst %.2f dB", t, ouvert, fond, calme))
		verifier (math.abs (fond - PLAGE) < 1.0, string.format ("%s: background gated by the range (%.2f dB)", t, fond))
		verifier (math.abs (calme - PLAGE) < 1.0, string.format ("%s: burst under the threshold gated (%.2f dB)", t, calme))

		for _, a in ipairs (ATTAQUES) do
			local haut = 0
			for i = a, a + 4800 do haut = math.max (haut, math.abs (s[i])) end
			local debut = nil
			for i = a - 2400, a + 2400 do
				if math.abs (s[i]) > 0.1 * haut then debut = i break end
			end
			verifier (debut == a, string.format ("%s: onset at sample %s (input %d)", t, tostring (debut), a))
		end
	end
	return ouverts
end

-- The automation's export: the burst passes before the step as through the open gate of the
-- first export, and is gated by the range after it. The gate starts closing where the step
-- is heard: after the hold (30 ms) from the automated sample, give or take the lookahead's
-- 2 ms anticipation and 5 ms delay, not up to a host's block sooner or later.
local MAINTIEN, ANTICIPATION, LATENCE = 1440, 96, 240
local function analyserAutomation (etape, numero, ouverts, suffixe)
	local w = lireExport (etape, numero, suffixe)
	if not w then return end
	for c = 1, w.canaux do
		local s = canal (w, c)
		local t = etape .. ", channel " .. c
		local function gain (debut, fin) return niveauDb (s, debut, fin) - niveauDb (entree2, debut, fin) end
		local avant, pendant = gain (18000, 36000), gain (60000, PAS)
		local ouvert = ouverts[c] or 0
		local apres, ensuite = gain (90000, 100000) - ouvert, gain (110000, 132000) - ouvert
		local k = 10 ^ (pendant / 20)
		local fermeture = nil
		for i = PAS - 2400, 100000 - 1 do
			if math.abs (entree2[i]) > 0.5 * amplitude (MOYEN) and math.abs (s[i]) < 0.999 * k * math.abs (entree2[i]) then
				fermeture = i
				break
			end
		end
		print (string.format ("mesure %s: -40 dBFS burst %.2f dB before the step, %.2f dB just before it, %.2f dB after it, %.2f dB in the second half (open gate %.2f dB); closing from sample %s",
			t, avant, pendant, apres, ensuite, ouvert, tostring (fermeture)))
		verifier (ouverts[c] ~= nil and math.abs (avant - ouvert) < 0.5 and math.abs (pendant - ouvert) < 0.5,
		          string.format ("%s: before the step the burst passes (%.2f and %.2f dB, open gate %.2f dB)", t, avant, pendant, ouvert))
		verifier (math.abs (apres - PLAGE) < 1.0 and math.abs (ensuite - PLAGE) < 1.0,
		          string.format ("%s: after the step the burst is gated by the range (%.2f and %.2f dB)", t, apres, ensuite))
		verifier (fermeture ~= nil and fermeture >= PAS + MAINTIEN - ANTICIPATION and fermeture <= PAS + MAINTIEN + LATENCE,
		          string.format ("%s: the gate starts closing at sample %s (step at %d, hold %d samples)", t, tostring (fermeture), PAS, MAINTIEN))
	end
end

-- A track without a plug-in: its export is the signal as it went in, channel by channel,
-- but for the region's own fades (64 samples at each end).
local FONDU = 64
local function analyserSans (etape, numero, suffixe, signal)
	local w = lireExport (etape, numero, suffixe)
	if not w then return end
	for c = 1, w.canaux do
		local s = canal (w, c)
		local ecart = 0
		for i = FONDU, s.n - 1 - FONDU do
			local d = math.abs (s[i] - signal[i])
			if d ~= d then ecart = math.huge elseif d > ecart then ecart = d end
		end
		verifier (ecart < 1e-6, string.format ("%s, channel %d: the export is the input (largest difference %g)", etape, c, ecart))
	end
end

-- The automation written on seuil, read back from Ardour: its state, its style and its events.
local function verifierAutomation (ac, etape)
	local al = ac:alist ()
	verifier (ac:automation_state () == ARDOUR.AutoState.Play, etape .. ": seuil's automation plays")
	verifier (al:interpolation () == Evoral.InterpolationStyle.Discrete, etape .. ": seuil's automation steps")
	local evenements = {}
	for ev in al:events ():iter () do evenements[#evenements + 1] = { ev.when:samples (), ev.value } end
	local texte = {}
	for _, e in ipairs (evenements) do texte[#texte + 1] = string.format ("%d: %.7g", e[1], e[2]) end
	print ("mesure " .. etape .. ": seuil's automation events " .. table.concat (texte, ", "))
	verifier (#evenements == 2 and evenements[1][1] == 0 and lit ("seuil", evenements[1][2], BAS)
	          and evenements[2][1] == PAS and lit ("seuil", evenements[2][2], HAUT),
	          string.format ("%s: seuil's automation holds %.0f dB from 0 and %.0f dB from sample %d", etape, BAS, HAUT, PAS))
end

-- Ardour connects a new track's outputs to the master bus from a thread of its own, a moment
-- after the track is made: a session saved before then has the track unconnected for good,
-- and every export of it is silent whatever the plug-in does (1 creation in 12 did so here).
local function sortiesAuMaitre (piste, attente)
	local sorties, maitre = piste:output (), Session:master_out ():input ()
	for _ = 0, attente // 50 do
		local toutes = sorties:n_ports ():n_audio () > 0
		for k = 0, sorties:n_ports ():n_audio () - 1 do
			if not sorties:audio (k):connected_to (maitre:audio (k):name ()) then toutes = false end
		end
		if toutes then return true end
		ARDOUR.LuaAPI.usleep (50000)
	end
	return false
end

local session = dossier .. "/vantelor"
if etape ~= "analyser" then AudioEngine:set_backend ("None (Dummy)", "", "") end

-- Each step in a function of its own: Ardour objects that Lua still holds when the session
-- closes are freed after it, and free what it freed. Collected before closing instead.
local function executer ()
	if etape == "creer" then
		preparerExport ()
		os.execute ("rm -rf '" .. session .. "'")
		assert (create_session (session, "vantelor", FS), "session not created")
		for _, p in ipairs (PISTES) do
			local pistes = Session:new_audio_track (canaux, 2, nil, 1, p.nom, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
			local piste = pistes:front ()
			piste:set_strict_io (true)   -- as Ardour's own dialog creates tracks
			verifier (sortiesAuMaitre (piste, 10000), titre (p, "the track's outputs reach the master bus"))
			local region = piste:bounce_range (0, N, ARDOUR.InterThreadInfo (), ARDOUR.LuaAPI.nil_proc (), false, "")
			piste:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)
		end
		Session:save_state ("", false, false, false, false, false)

	elseif etape == "regler" then
		remplirSources (session, entree)
		assert (load_session (session, "vantelor"), "session not opened")
		for _, p in ipairs (PISTES) do
			format = p.format
			local piste = Session:route_by_name (p.nom)
			-- What an earlier run of this step left, when Ardour died after saving.
			local reste = greffon (piste)
			while reste do
				piste:remove_processor (reste, nil, true)
				reste = greffon (piste)
			end
			if format then
				local type = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
				local uri = format == "LV2" and "urn:quilmar:vantelor" or "Vantelor"
				local proc = ARDOUR.LuaAPI.new_plugin (Session, uri, type, "")
				verifier (not proc:isnil (), format .. " plug-in found by Ardour")
				if proc:isnil () then return end
				verifier (piste:add_processor_by_index (proc, 0, nil, true) == 0, titre (p, "plug-in inserted"))
				local insert = proc:to_insert ()
				print (string.format ("mesure %strack in %d, out %d; insert in %d, out %d; sidechain %s; latency %d", titre (p, ""),
					piste:n_inputs ():n_audio (), piste:n_outputs ():n_audio (),
					insert:input_streams ():n_audio (), insert:output_streams ():n_audio (),
					tostring (insert:has_sidechain ()), proc:signal_latency ()))
				verifier (piste:n_inputs ():n_audio () == canaux and insert:input_streams ():n_audio () == canaux
				          and insert:output_streams ():n_audio () == canaux, titre (p, "the track keeps its channel count"))
				verifier (proc:signal_latency () == 240, titre (p, "latency 240 samples at 48 kHz"))

				-- What Ardour shows before anything is set: the plug-in's defaults.
				ARDOUR.LuaAPI.usleep (200000)
				for _, par in ipairs (PARAMETRES) do
					local id, defaut = par[1], par[3]
					local ac = controle (proc, id)
					verifier (ac ~= nil, titre (p, "fresh insert: Ardour shows a control for " .. id))
					if ac then
						local lu = ac:get_value ()
						verifier (lit (id, lu, defaut), titre (p, string.format ("fresh insert: Ardour reads %s = %.7g, %.3f in the plug-in's units (expected %.3f)",
						                                                         id, lu, enUnitesGreffon (id, lu), defaut)))
					end
				end

				controle (proc, "seuil"):set_value (enUnitesArdour ("seuil", SEUIL), PBD.GroupControlDisposition.NoGroup)
				controle (proc, "plage"):set_value (enUnitesArdour ("plage", PLAGE), PBD.GroupControlDisposition.NoGroup)
				ARDOUR.LuaAPI.usleep (200000)
				lireValeurs (proc, titre (p, "set"))
			end
			verifier (sortiesAuMaitre (piste, 0), titre (p, "set: the track's outputs reach the master bus"))
		end
		exporter ("set", 1)
		Session:save_state ("", false, false, false, false, false)
		for _, p in ipairs (PISTES) do
			format = p.format
			if format then verifierGreffon (session, titre (p, "set")) end
		end

	elseif etape == "rouvrir" then
		assert (load_session (session, "vantelor"), "session not reopened")
		ARDOUR.LuaAPI.usleep (200000)
		for _, p in ipairs (PISTES) do
			format = p.format
			local piste = Session:route_by_name (p.nom)
			local proc = format and greffon (piste)
			if format then
				verifier (proc ~= nil, titre (p, "plug-in still on the track after reopening"))
				if not proc then return end
			end
			verifier (sortiesAuMaitre (piste, 0), titre (p, "reopened: the track's outputs reach the master bus"))
			if proc then lireValeurs (proc, titre (p, "reopened")) end
		end
		Session:save_state ("", false, false, false, false, false)
		for _, p in ipairs (PISTES) do
			format = p.format
			if format then verifierGreffon (session, titre (p, "reopened")) end
		end
		exporter ("reopened", 2)

	elseif etape == "automatiser" then
		-- Written as a script would: the list cleared first, so a second run writes the same.
		remplirSources (session, entree2)
		assert (load_session (session, "vantelor"), "session not reopened")
		ARDOUR.LuaAPI.usleep (200000)
		for _, p in ipairs (PISTES) do
			format = p.format
			local piste = Session:route_by_name (p.nom)
			if format then
				local proc = greffon (piste)
				verifier (proc ~= nil, titre (p, "plug-in still on the track"))
				local ac = proc and controle (proc, "seuil")
				verifier (ac ~= nil, titre (p, "automation: Ardour shows a control for seuil"))
				if not ac then return end
				local al = ac:alist ()
				al:clear_list ()
				al:set_interpolation (Evoral.InterpolationStyle.Discrete)
				al:add (Temporal.timepos_t (0), enUnitesArdour ("seuil", BAS), false, false)
				al:add (Temporal.timepos_t (PAS), enUnitesArdour ("seuil", HAUT), false, false)
				ac:set_automation_state (ARDOUR.AutoState.Play)
				verifierAutomation (ac, titre (p, "automated"))
			end
			verifier (sortiesAuMaitre (piste, 0), titre (p, "automated: the track's outputs reach the master bus"))
		end
		exporter ("automated", 3)
		Session:save_state ("", false, false, false, false, false)

	elseif etape == "relire" then
		assert (load_session (session, "vantelor"), "session not reopened")
		ARDOUR.LuaAPI.usleep (200000)
		for _, p in ipairs (PISTES) do
			format = p.format
			local piste = Session:route_by_name (p.nom)
			if format then
				local proc = greffon (piste)
				verifier (proc ~= nil, titre (p, "plug-in still on the track after reopening"))
				local ac = proc and controle (proc, "seuil")
				verifier (ac ~= nil, titre (p, "automation reopened: Ardour shows a control for seuil"))
				if not ac then return end
				verifierAutomation (ac, titre (p, "automation reopened"))
			end
			verifier (sortiesAuMaitre (piste, 0), titre (p, "automation reopened: the track's outputs reach the master bus"))
		end
		exporter ("automation reopened", 4)

	elseif etape == "souple" then
		-- A mono track without strict I/O, in a session left unsaved: the track's signal must
		-- reach the main inputs only, the sidechain left to the user's routing. (Ardour then
		-- follows the plug-in's natural output, two channels.)
		assert (load_session (session, "vantelor"), "session not reopened")
		local type = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
		local uri = format == "LV2" and "urn:quilmar:vantelor" or "Vantelor"
		local souple = Session:new_audio_track (1, 2, nil, 1, "souple", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
		souple:set_strict_io (false)
		local autre = ARDOUR.LuaAPI.new_plugin (Session, uri, type, "")
		souple:add_processor_by_index (autre, 0, nil, true)
		local i = autre:to_insert ()
		-- Ardour 7.3's Lua shows the plug-in's inputs with the sidechain's (4 for LV2).
		print (string.format ("mesure track without strict I/O: insert in %d, out %d; plug-in main inputs %d; sidechain input %s",
			i:input_streams ():n_audio (), i:output_streams ():n_audio (), i:natural_input_streams ():n_audio (),
			tostring (i:has_sidechain ())))
		verifier (i:input_streams ():n_audio () == 1 and not i:has_sidechain (),
		          "without strict I/O the track stays one input, no sidechain input added")
		-- Which plug-in inputs Ardour feeds with the track: the main ones, never the sidechain's.
		-- (Without the sidechain marking, Ardour 7.3 fed the track into all four LV2 inputs.)
		local greffe, carte = i:plugin (0), i:input_map (0)
		local audio = ARDOUR.DataType ("audio")
		for k = 0, i:natural_input_streams ():n_audio () - 1 do
			local port = greffe:describe_io_port (audio, true, k)
			local nourri = carte:get (audio, k) ~= 4294967295
			print (string.format ("mesure plug-in input %d '%s': sidechain %s, fed by the track %s", k + 1, port.name,
				tostring (port.is_sidechain), tostring (nourri)))
			verifier ((k >= 2) == port.is_sidechain, string.format ("input %d %s a sidechain input", k + 1, k >= 2 and "is" or "is not"))
			verifier (nourri == not port.is_sidechain, string.format ("input %d %s by the track", k + 1, nourri and "fed" or "not fed"))
		end

	elseif etape == "analyser" then
		for _, p in ipairs (PISTES) do
			if p.format then
				local ouverts = analyser (titre (p, "set"), 1, p.suffixe)
				analyser (titre (p, "reopened"), 2, p.suffixe)
				analyserAutomation (titre (p, "automated"), 3, ouverts, p.suffixe)
				analyserAutomation (titre (p, "automation reopened"), 4, ouverts, p.suffixe)
			else
				analyserSans (titre (p, "set"), 1, p.suffixe, entree)
				analyserSans (titre (p, "reopened"), 2, p.suffixe, entree)
				analyserSans (titre (p, "automated"), 3, p.suffixe, entree2)
				analyserSans (titre (p, "automation reopened"), 4, p.suffixe, entree2)
			end
		end
	end
end

executer ()
collectgarbage ()
collectgarbage ()
if etape ~= "analyser" then close_session () end
print (echecs == 0 and "RESULTAT OK" or ("RESULTAT ECHEC " .. echecs))
quit ()
