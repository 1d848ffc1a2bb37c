// The live dashboard: polls /api/stats and redraws the figures and the plot in place.
'use strict';

const REFRESH_MS = 5000;
const FETCH_TIMEOUT_MS = 4000;
const CURVE_MINUTES = 24 * 60;
const CHART_HEIGHT = 240;

const numberFormat = new Intl.NumberFormat();
const percentFormat = new Intl.NumberFormat(undefined, { style: 'percent' });
const minuteFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit' });
const secondFormat = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: '2-digit', second: '2-digit' });

// The viewer's own midnight, so that "today" is their day and not the server's.
function localMidnightMinute(now = new Date()) {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  return Math.floor(midnight.getTime() / 60000);
}

function plural(count, word) {
  return `${numberFormat.format(count)} ${word}${count === 1 ? '' : 's'}`;
}

function timeOfMinute(minute) {
  return minuteFormat.format(new Date(minute * 60000));
}

// The server lists only the minutes that had reports; the plot needs every minute, quiet ones as 0.
function minuteSeries(knocksPerMinute, now) {
  const first = now - CURVE_MINUTES + 1;
  const minutes = Array.from({ length: CURVE_MINUTES }, (_, i) => first + i);
  const knocks = new Array(CURVE_MINUTES).fill(0);
  for (const [minute, count] of knocksPerMinute) {
    const index = minute - first;
    if (index >= 0 && index < CURVE_MINUTES) knocks[index] = count;
  }
  return { minutes, knocks };
}

// The server accepts counts up to 10^12, far within what a number holds exactly.
function isCount(value) {
  return Number.isSafeInteger(value) && value >= 0;
}

function checkedStats(stats) {
  const counts = [stats?.now, stats?.launchesToday, stats?.onlineNow, stats?.onlineWindowMinutes,
    stats?.totalKnocks, stats?.highestMerit, stats?.colours?.black, stats?.colours?.white];
  if (!counts.every(isCount) || !Array.isArray(stats.knocksPerMinute)) {
    throw new Error('unexpected answer from /api/stats');
  }
  return stats;
}

async function fetchStats() {
  const response = await fetch(`/api/stats?from=${localMidnightMinute()}`, {
    cache: 'no-store',
    signal: AbortSignal.timeout(FETCH_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error(`/api/stats answered ${response.status}`);
  return checkedStats(await response.json());
}

// The four headline figures and the black and white split.
class FiguresView {
  show(stats) {
    this.#setValue('launches-today', stats.launchesToday);
    this.#setValue('online-now', stats.onlineNow);
    this.#setText('online-window', numberFormat.format(stats.onlineWindowMinutes));
    this.#setValue('total-knocks', stats.totalKnocks);
    this.#setValue('highest-merit', stats.highestMerit);
    this.#showSplit(stats.colours.black, stats.colours.white);
  }

  #showSplit(black, white) {
    const total = black + white;
    const blackShare = total === 0 ? 0 : black / total;
    const whiteShare = total === 0 ? 0 : white / total;
    this.#setText('black-knocks', numberFormat.format(black));
    this.#setText('white-knocks', numberFormat.format(white));
    this.#setText('black-share', total === 0 ? '' : `(${percentFormat.format(blackShare)})`);
    this.#setText('white-share', total === 0 ? '' : `(${percentFormat.format(whiteShare)})`);
    document.getElementById('split-black-bar').style.width = `${blackShare * 100}%`;
    document.getElementById('split-white-bar').style.width = `${whiteShare * 100}%`;
  }

  // A headline figure; its length sets its size (see .value in the style sheet).
  #setValue(id, count) {
    const text = numberFormat.format(count);
    this.#setText(id, text);
    document.getElementById(id).style.setProperty('--chars', text.length);
  }

  #setText(id, text) {
    document.getElementById(id).textContent = text;
  }
}

// Knocks per minute over the last 24 hours, with a text summary for those who cannot see the plot.
class KnockChart {
  #element;
  #summary;
  #plot;

  constructor(element, summary) {
    this.#element = element;
    this.#summary = summary;
    this.#plot = new uPlot(this.#options(), [[], []], element);
    new ResizeObserver(() => this.#plot.setSize(this.#size())).observe(element);
  }

  show(knocksPerMinute, now) {
    const { minutes, knocks } = minuteSeries(knocksPerMinute, now);
    // uPlot's time axis counts seconds.
    this.#plot.setData([minutes.map((minute) => minute * 60), knocks]);
    this.#summary.textContent = this.#describe(minutes, knocks);
  }

  #describe(minutes, knocks) {
    const total = knocks.reduce((sum, count) => sum + count, 0);
    if (total === 0) return 'No knocks in the last 24 hours.';
    const busiest = knocks.indexOf(Math.max(...knocks));
    return `${plural(total, 'knock')} in the last 24 hours; the busiest minute was `
      + `${timeOfMinute(minutes[busiest])} with ${plural(knocks[busiest], 'knock')}.`;
  }

  #size() {
    return { width: this.#element.clientWidth, height: CHART_HEIGHT };
  }

  #options() {
    const style = getComputedStyle(document.documentElement);
    const colour = (name) => style.getPropertyValue(name).trim();
    const axis = {
      stroke: colour('--muted'),
      grid: { stroke: colour('--chart-grid'), width: 1 },
      ticks: { stroke: colour('--chart-grid'), width: 1 },
    };
    return {
      ...this.#size(),
      // Room on the right for a time label that falls on the last minute.
      padding: [12, 32, null, null],
      scales: {
        x: { time: true },
        // Headroom above the busiest minute; a quiet day still gets a readable scale.
        y: { range: (plot, min, max) => [0, Math.max(4, Math.ceil(max * 1.15))] },
      },
      series: [
        { value: (plot, seconds) => (seconds == null ? '–' : minuteFormat.format(new Date(seconds * 1000))) },
        {
          label: 'Knocks',
          stroke: colour('--chart-line'),
          fill: colour('--chart-fill'),
          width: 1.5,
          points: { show: false },
          value: (plot, count) => (count == null ? '–' : numberFormat.format(count)),
        },
      ],
      axes: [
        { ...axis, values: (plot, splits) => splits.map((seconds) => minuteFormat.format(new Date(seconds * 1000))) },
        {
          ...axis,
          size: 56,
          incrs: [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000],
          values: (plot, splits) => splits.map((count) => numberFormat.format(count)),
        },
      ],
      cursor: { drag: { x: false, y: false } },
    };
  }
}

// "Live" after a good answer; after a failed one, says how old the figures still shown are.
class StatusLine {
  #element;
  #state;
  #detail;
  #lastUpdate = null;

  constructor(element) {
    this.#element = element;
    this.#state = element.querySelector('#status-state');
    this.#detail = element.querySelector('#status-detail');
  }

  live() {
    this.#lastUpdate = new Date();
    this.#show('live', 'Live', `· updated ${secondFormat.format(this.#lastUpdate)}`);
  }

  stale() {
    const shown = this.#lastUpdate === null ? 'no figures yet' : `figures from ${secondFormat.format(this.#lastUpdate)}`;
    this.#show('stale', 'Not updating', `· ${shown}, retrying`);
  }

  #show(state, label, detail) {
    this.#element.dataset.state = state;
    // Rewriting an unchanged live region would have screen readers repeat it every few seconds.
    if (this.#state.textContent !== label) this.#state.textContent = label;
    this.#detail.textContent = detail;
  }
}

function startDashboard() {
  const figures = new FiguresView();
  const chart = new KnockChart(document.getElementById('chart'), document.getElementById('chart-summary'));
  const status = new StatusLine(document.getElementById('status'));

  // One request at a time: the next is planned only when the last has ended.
  const refresh = async () => {
    try {
      const stats = await fetchStats();
      figures.show(stats);
      chart.show(stats.knocksPerMinute, stats.now);
      status.live();
    } catch {
      status.stale();
    } finally {
      setTimeout(refresh, REFRESH_MS);
    }
  };
  refresh();
}

startDashboard();
