// The two settings dialogs and the host messages that feed them.

import {on} from './bridge.js';
import {initGeneralSettings} from './settings-general.js';
import {initRecordSettings} from './settings-record.js';

export function initSettings() {
  initRecordSettings(on);
  initGeneralSettings(on);
}
